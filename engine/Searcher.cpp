#include "engine/Searcher.h"

#include "engine/ClientListExchange.h"
#include "engine/Operation.h"
#include "engine/PassiveAnnouncement.h"
#include "engine/Properties.h"
#include "net/NetUtils.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QDnsServiceRecord>

#include <climits>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The default Manager service: its TCP port stands in when the local block names none.
const CServiceProperties defaultProperties;

const QString kDnsServicePrefix = QStringLiteral("_dedezu._tcp.");

// Broadcast task: one 2-byte datagram holding the listener's port, high byte first.
void SendDatagram(unsigned short port, unsigned short listenerPort)
{
    const std::vector<char> datagram{static_cast<char>(listenerPort >> 8),
                                     static_cast<char>(listenerPort & 0xFF)};
    // A failed broadcast is simply repeated by the next cycle.
    static_cast<void>(net_utils::SendDatagram(datagram, port));
}

// Waits for a task and drops whatever it ended with: this runs at shutdown, often from a
// destructor, where nothing may escape.
void WaitAndDiscard(std::future<void>& future)
{
    try {
        WaitForOperation(future);
    } catch (...) {
    }
}

} // namespace

CSearcher::CSearcher(QObject* parent, std::wstring localBlockName)
    : QObject(parent)
    , listener(nullptr)
    , dnsLookup(QDnsLookup::SRV, kDnsServicePrefix + QHostInfo::localDomainName())
    , localBlockName(std::move(localBlockName))
{
    connect(&listener, &ActiveSearchListener::AgentConnected, this, &CSearcher::FoundManagerByActive);
    connect(&udpSocket, &QUdpSocket::readyRead, this, &CSearcher::OnUdpDatagramReceived);
    connect(&dnsLookup, &QDnsLookup::finished, this, &CSearcher::OnDnsFinished);
    timer.setSingleShot(false);
    connect(&timer, &QTimer::timeout, this, &CSearcher::Search);
}

CSearcher::~CSearcher()
{
    Terminate();
}

void CSearcher::Begin()
{
    // Begun already: the listener keeps its port, and a second listen would only fail.
    if (listener.isListening()) {
        Search();
        return;
    }
    if (!listener.listen(QHostAddress::Any, 0)) {
        emit SystemError(static_cast<uint>(listener.serverError()));
        return;
    }
    Search();
}

void CSearcher::Pulse()
{
    Search();
}

void CSearcher::SetSettings(const CMonitoringSettings& newSettings)
{
    settings = newSettings;
}

void CSearcher::Terminate()
{
    StopUdpListen();
    timer.stop();
    // A listener that never listened (not begun, or Begin failed) has nothing to pause.
    if (listener.isListening())
        listener.pauseAccepting();
    WaitAndDiscard(localFuture);
    WaitAndDiscard(activeFuture);
    dnsLookup.abort();
    dnsInProgress = false;
}

void CSearcher::Search()
{
    timer.stop();

    // A task that cannot get a thread is skipped in this cycle and tried again in the next.
    if (!IsStillRunning(localFuture)) {
        try {
            // The block's lock is waited for as long as a Manager's answer.
            const int lockTimeoutMs = static_cast<int>(client_list::EffectiveTimeoutMs(
                CMonitoringSettings::SecondsToMs(settings.GetSendRecvTimeout(), INT_MAX)));
            localFuture = std::async(std::launch::async, &CSearcher::SearchLocal, this, lockTimeoutMs);
        } catch (const std::exception&) {
        }
    }

    if (settings.IsDnsSearchEnabled() && !dnsInProgress)
        SearchDns();

    if (settings.IsActiveSearchEnabled() && !IsStillRunning(activeFuture)) {
        const unsigned short listenerPort = listener.serverPort();
        const unsigned short activePort = settings.GetActiveSearchPort();
        try {
            activeFuture = std::async(std::launch::async, SendDatagram, activePort, listenerPort);
        } catch (const std::exception&) {
        }
    }

    UpdateUdpListenSocket(settings.IsPassiveSearchEnabled(), settings.GetPassiveSearchPort());

    // QTimer counts in int milliseconds.
    timer.setInterval(static_cast<int>(CMonitoringSettings::ToIntervalMs(settings.GetSearchInterval(), INT_MAX)));
    timer.start();
}

void CSearcher::UpdateUdpListenSocket(bool enabled, unsigned short port)
{
    if (!enabled) {
        if (udpSocket.isValid())
            StopUdpListen();
        return;
    }
    if (udpSocket.state() == QAbstractSocket::BoundState && udpSocket.localPort() == port)
        return;
    StopUdpListen();
    // A failed bind can leave the socket valid but unbound, so the bind's own answer counts.
    const bool bound = udpSocket.bind(QHostAddress::Any, port,
                                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
    if (bound && udpSocket.state() == QAbstractSocket::BoundState)
        return;
    emit UdpPortUnavailableError();
    StopUdpListen();
}

void CSearcher::StopUdpListen()
{
    udpSocket.close();
}

void CSearcher::SearchDns()
{
    dnsInProgress = true;
    dnsLookup.lookup();
}

void CSearcher::SearchLocal(int lockTimeoutMs)
{
    const std::optional<LocalManager> manager =
        LocalManagerReader(localBlockName).Read(lockTimeoutMs, defaultProperties.service.TcpPort);
    if (manager)
        emit FoundLocalManager(manager->guid, manager->port);
}

void CSearcher::OnUdpDatagramReceived()
{
    // One datagram per readyRead; Qt signals again while more are pending. Only the first
    // 24 bytes are ever read, whatever the sender claims.
    char buffer[PassiveAnnouncement::kSize];
    QHostAddress sender;
    const qint64 received = udpSocket.readDatagram(buffer, sizeof(buffer), &sender);
    const std::optional<PassiveAnnouncement> announcement = PassiveAnnouncement::Parse(buffer, received);
    if (!announcement)
        return;
    // The socket takes IPv6 senders too; one with no IPv4 address cannot be reported.
    bool isIPv4 = false;
    const uint address = sender.toIPv4Address(&isIPv4);
    if (!isIPv4)
        return;
    emit FoundManagerByPassive(announcement->guid, address, announcement->port);
}

void CSearcher::OnDnsFinished()
{
    dnsInProgress = false;
    if (dnsLookup.error() != QDnsLookup::NoError)
        return;
    const QList<QDnsServiceRecord> records = dnsLookup.serviceRecords();
    for (const QDnsServiceRecord& record : records)
        emit FoundManagerByDns(record.target(), record.port());
}
