#include "standin/StandinService.h"

#include "standin/StandinConversation.h"
#include "standin/StandinRecordEncoder.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace {

// The length that the over-limit fault announces: one byte more than a monitor accepts.
constexpr quint32 kOverLimit = StandinRecordEncoder::kLargestPayload + 1;

} // namespace

StandinService::StandinService(const QByteArray& payload, quint32 recordCount,
                               const QByteArray& guid, const StandinFaults& faults,
                               QObject* parent)
    : QObject(parent)
    , m_payload(payload)
    , m_recordCount(recordCount)
    , m_guid(faults.zeroGuid ? QByteArray(16, '\0') : guid)
    , m_faults(faults)
{
    // over-limit wins when both faults are set. For close-payload, a 500-byte payload with N=500
    // gets one zero byte, so the header announces 501 bytes and the cut after 500 bytes falls
    // inside the payload.
    if (m_faults.overLimit) {
        // The records, then zero bytes up to the announced length, so a monitor that
        // wrongly accepts the length would find a whole reply.
        m_payload.append(QByteArray(static_cast<int>(kOverLimit) - m_payload.size(), '\0'));
    } else if (m_faults.closePayload >= 0 && m_faults.closePayload >= m_payload.size()) {
        // The cut must fall inside the payload, whatever its real length.
        m_payload.append(QByteArray(static_cast<int>(m_faults.closePayload) + 1 - m_payload.size(), '\0'));
    }
}

StandinService::~StandinService() = default;

// Reads bytes 12-15 as a big-endian number, adds index modulo 2^32 and writes the result back: a
// tail of 00 00 00 FF with index 1 becomes 00 00 01 00. first must hold at least 16 bytes.
QByteArray StandinService::DeriveGuid(const QByteArray& first, int index)
{
    QByteArray guid = first;
    quint32 tail = (quint32(quint8(guid[12])) << 24) | (quint32(quint8(guid[13])) << 16)
        | (quint32(quint8(guid[14])) << 8) | quint32(quint8(guid[15]));
    tail += static_cast<quint32>(index);
    for (int i = 0; i < 4; ++i)
        guid[12 + i] = static_cast<char>((tail >> (24 - 8 * i)) & 0xFF);
    return guid;
}

QByteArray StandinService::GuidOf(int index) const
{
    // Under zero-guid every listener uses the same GUID; none is derived.
    if (m_faults.zeroGuid)
        return m_guid;
    return DeriveGuid(m_guid, index);
}

QVector<quint16> StandinService::Ports() const
{
    QVector<quint16> ports;
    for (const QTcpServer* server : m_servers)
        ports.append(server->serverPort());
    return ports;
}

bool StandinService::AddListener(const QHostAddress& address, quint16 port, QString* error,
                                 bool* inUse)
{
    auto* server = new QTcpServer(this);
    server->setMaxPendingConnections(1024);
    if (!server->listen(address, port)) {
        *error = server->errorString();
        *inUse = server->serverError() == QAbstractSocket::AddressInUseError;
        delete server;
        return false;
    }
    // The index is taken before the append, so the header and its server share it.
    const int index = m_servers.size();
    const char magicByte3 = m_faults.badMagic ? '\x01' : '\0';
    // The payload size already includes any close-payload padding from the constructor; over-limit
    // announces kOverLimit directly.
    m_headers.append(StandinRecordEncoder::ReplyHeader(
        m_faults.overLimit ? kOverLimit : static_cast<quint32>(m_payload.size()), GuidOf(index),
        m_recordCount, magicByte3));
    m_servers.append(server);
    connect(server, &QTcpServer::newConnection, this, &StandinService::OnNewConnection);
    return true;
}

bool StandinService::Listen(const QHostAddress& address, quint16 firstPort, int count,
                            QString* error)
{
    QString lastError;
    bool inUse = false;
    // With port 0, each of the count listeners gets a system-chosen port, and any failure is
    // fatal.
    if (firstPort == 0) {
        for (int i = 0; i < count; ++i) {
            if (!AddListener(address, 0, &lastError, &inUse)) {
                *error = QStringLiteral("cannot listen on %1: %2").arg(address.toString(), lastError);
                return false;
            }
        }
        return true;
    }
    // Scans upward from firstPort, skips ports already in use and fails on any other error. The
    // quint32 counter keeps the loop from wrapping past 65535. With firstPort 5000, count 3 and
    // port 5001 busy, the listeners get 5000, 5002 and 5003.
    for (quint32 port = firstPort; port <= 65535 && m_servers.size() < count; ++port) {
        if (!AddListener(address, static_cast<quint16>(port), &lastError, &inUse) && !inUse) {
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(address.toString())
                         .arg(port)
                         .arg(lastError);
            return false;
        }
    }
    if (m_servers.size() < count) {
        *error = QStringLiteral("only %1 of %2 ports free from %3 on %4")
                     .arg(m_servers.size())
                     .arg(count)
                     .arg(firstPort)
                     .arg(address.toString());
        return false;
    }
    return true;
}

void StandinService::OnNewConnection()
{
    auto* server = qobject_cast<QTcpServer*>(sender());
    const int index = m_servers.indexOf(server);
    if (index < 0)
        return;
    // Takes every pending connection. Each conversation gets its listener's header and the shared
    // payload, and the service is its parent.
    while (QTcpSocket* socket = server->nextPendingConnection())
        new StandinConversation(socket, m_headers.at(index), m_payload, m_faults, this);
}
