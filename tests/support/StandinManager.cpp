#include "tests/support/StandinManager.h"

#include "tests/support/TestPaths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

namespace test_support {

namespace {

// This is applied to each of the two waits in Stop, so a stubborn process can take up to twice
// this long to stop.
constexpr int kStopWaitMs = 3000;

class StandinProcess : public QProcess
{
protected:
    // setupChildProcess runs in the child between fork and exec, so the death signal is set on the
    // program itself; prctl asks the kernel to send SIGTERM when the parent thread ends.
    void setupChildProcess() override { prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

// Reads "--ports N" or "--ports=N". The count is never below 1, so "--ports 0" or a non-numeric
// value waits for one listener.
int ListenerCount(const QStringList& args)
{
    const int at = args.indexOf(QStringLiteral("--ports"));
    if (at >= 0 && at + 1 < args.size())
        return qMax(1, args.at(at + 1).toInt());
    for (const QString& arg : args) {
        if (arg.startsWith(QLatin1String("--ports=")))
            return qMax(1, arg.mid(8).toInt());
    }
    return 1;
}

} // namespace

StandinManager::StandinManager()
    : m_process(std::make_unique<StandinProcess>())
{
}

StandinManager::~StandinManager()
{
    Stop();
}

bool StandinManager::Start(const QStringList& args, int timeoutMs)
{
    // Stopping first and clearing every result means a failed start cannot leave ports or a GUID
    // from the previous run.
    Stop();
    m_ports.clear();
    m_guid.clear();
    m_searchPort = 0;
    m_error.clear();
    m_exitedCleanly = false;

    const QString program = StandinPath();
    if (program.isEmpty()) {
        m_error = QStringLiteral("VNT_STANDIN is not set");
        return false;
    }
    m_process->setReadChannel(QProcess::StandardOutput);
    // The stand-in's complaints show in the test's own output.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (m_netns.isEmpty())
        m_process->start(program, args, QIODevice::ReadOnly);
    else
        // "ip netns exec" replaces itself with the stand-in: the process is the stand-in's own.
        m_process->start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), m_netns,
                                                           program} + args,
                         QIODevice::ReadOnly);
    if (!m_process->waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(program, m_process->errorString());
        Stop();
        return false;
    }

    const int expected = ListenerCount(args);
    QDeadlineTimer deadline(timeoutMs);
    // Each listener prints one LISTENING line. The loop ends as soon as that count is reached, so
    // the GUID and ANSWERING lines must come before the last LISTENING line, or they are not read.
    while (m_ports.size() < expected) {
        while (!m_process->canReadLine()) {
            if (deadline.hasExpired() || m_process->state() != QProcess::Running) {
                m_error = m_process->state() == QProcess::Running
                    ? QStringLiteral("the stand-in did not report its ports in time")
                    : QStringLiteral("the stand-in ended (exit code %1)").arg(m_process->exitCode());
                Stop();
                return false;
            }
            // Waits in slices of at most 100 ms so that a process that died is noticed. With 250
            // ms left the slice is 100 ms; with 0 or an unbounded deadline (remainingTime -1) it
            // is 1 ms.
            m_process->waitForReadyRead(qMax<qint64>(1, qMin<qint64>(100, deadline.remainingTime())));
        }
        // Lines with any other prefix are skipped.
        const QByteArray line = m_process->readLine().trimmed();
        if (line.startsWith("GUID ")) {
            m_guid = QByteArray::fromHex(line.mid(5));
        } else if (line.startsWith("LISTENING ")) {
            m_ports.append(static_cast<quint16>(line.mid(10).toUInt()));
        } else if (line.startsWith("ANSWERING ")) {
            m_searchPort = static_cast<quint16>(line.mid(10).toUInt());
        }
    }
    // Odd or malformed hex also ends here, since fromHex then yields a length other than 16.
    if (m_guid.size() != 16) {
        m_error = QStringLiteral("the stand-in printed no GUID");
        Stop();
        return false;
    }
    return true;
}

void StandinManager::Stop()
{
    // A process that was never started or has already ended skips the signals and only has its
    // exit status read.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(kStopWaitMs)) {
            m_process->kill();
            m_process->waitForFinished(kStopWaitMs);
            // A process that had to be killed never counts as a clean exit.
            m_exitedCleanly = false;
            return;
        }
    }
    m_exitedCleanly = m_process->error() != QProcess::FailedToStart
        && m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
}

bool StandinManager::IsRunning() const
{
    return m_process->state() == QProcess::Running;
}

qint64 StandinManager::ProcessId() const
{
    return m_process->processId();
}

QByteArray StandinManager::GuidOf(int index) const
{
    QByteArray guid = m_guid;
    // A missing GUID, or the all-zero one, is returned unchanged for every index.
    if (guid.size() != 16 || guid == QByteArray(16, '\0'))
        return guid;
    quint32 tail = (quint32(quint8(guid[12])) << 24) | (quint32(quint8(guid[13])) << 16)
        | (quint32(quint8(guid[14])) << 8) | quint32(quint8(guid[15]));
    // The addition wraps within the last four bytes without a carry into byte 11. A tail of 00 00
    // 00 0F with index 2 becomes 00 00 00 11; FF FF FF FF with index 1 becomes 00 00 00 00.
    tail += static_cast<quint32>(index);
    for (int i = 0; i < 4; ++i)
        guid[12 + i] = static_cast<char>((tail >> (24 - 8 * i)) & 0xFF);
    return guid;
}

bool StandinManager::WriteClientsFile(const QString& path, const QVector<StandinClientSpec>& clients)
{
    QJsonArray array;
    for (const StandinClientSpec& client : clients) {
        QJsonObject object;
        // JSON numbers are doubles, which hold every quint32 exactly.
        object.insert(QStringLiteral("keyId"), static_cast<double>(client.keyId));
        object.insert(QStringLiteral("application"), client.application);
        object.insert(QStringLiteral("timeout"), static_cast<double>(client.timeout));
        object.insert(QStringLiteral("userId"), client.userId);
        // Empty address and hostId are left out of the object. When read back, a missing field
        // gives an empty string again, so the file round-trips.
        if (!client.address.isEmpty())
            object.insert(QStringLiteral("address"), client.address);
        if (!client.hostId.isEmpty())
            object.insert(QStringLiteral("hostId"), client.hostId);
        object.insert(QStringLiteral("local"), client.local);
        array.append(object);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray json = QJsonDocument(array).toJson();
    // A short write counts as failure.
    return file.write(json) == json.size();
}

bool StandinManager::ReadClientsFile(const QString& path, QVector<StandinClientSpec>* clients)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // On a read or parse failure, *clients is left as it was; it is cleared only once the document
    // is a valid array.
    if (!document.isArray())
        return false;
    clients->clear();
    for (const QJsonValue& value : document.array()) {
        // An entry that is not an object becomes a client with all-default fields.
        const QJsonObject object = value.toObject();
        StandinClientSpec client;
        client.keyId = static_cast<quint32>(object.value(QStringLiteral("keyId")).toDouble());
        client.application = object.value(QStringLiteral("application")).toString();
        client.timeout = static_cast<quint32>(object.value(QStringLiteral("timeout")).toDouble());
        client.userId = object.value(QStringLiteral("userId")).toString();
        client.address = object.value(QStringLiteral("address")).toString();
        client.hostId = object.value(QStringLiteral("hostId")).toString();
        client.local = object.value(QStringLiteral("local")).toBool();
        clients->append(client);
    }
    return true;
}

} // namespace test_support
