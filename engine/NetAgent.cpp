/*
 * Keeps one Manager's identity (host, port, socket address, GUID and display name) and its latest
 * client list, refreshed by a polling thread of its own. Start launches UpdateThreadProc. Each
 * cycle it first applies a pending identity reset, then fetches the client list over TCP through
 * Connect, then turns the outcome into signals through a failure count. Between cycles,
 * WaitForWake sleeps for the update interval unless Pulse wakes it. dataMutex guards the identity
 * fields and clientsMutex the list, and the network time-out is shared by every agent in the
 * process.
 */
#include "engine/NetAgent.h"

#include "engine/BoundAgent.h"
#include "engine/BoundedLookup.h"
#include "engine/ClientListExchange.h"
#include "engine/ClientRecordReader.h"
#include "engine/LookupScope.h"
#include "engine/NameInfoGetter.h"
#include "net/NetUtils.h"

#include <QHostInfo>

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <string>
#include <sys/socket.h>

// Zero until SetSendRecvTimeout is called; it is read only through GetSendRecvTimeout, which
// passes it through client_list::EffectiveTimeoutMs.
std::atomic<unsigned int> CNetAgent::s_sendRecvTimeout{0};

namespace {

// A hello is kHelloSize bytes: the port in big-endian order in bytes 0 and 1, then these two fixed
// bytes at 2 and 3.
constexpr unsigned char kHelloTag0 = 0xEB;
constexpr unsigned char kHelloTag1 = 0xEC;
constexpr size_t kHelloSize = 4;

// An all-zero GUID means no GUID, and an all-zero sockaddr_in means no address.
bool IsAllZero(const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

bool SetReceiveTimeout(int socket, unsigned int ms)
{
    const timeval tv = client_list::SendRecvTimeValue(ms);
    return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
}

// The IPv4 TCP addresses of node at the numeric service, in the resolver's order; none when it
// fails. A name is looked up on a thread of BoundedLookup; with flags AI_NUMERICHOST only a
// numeric address is taken, converted in place without asking any name server.
std::vector<sockaddr_in> LookUpAddresses(const std::string& node, const std::string& service, int flags = 0)
{
    // The service is always a decimal port, so AI_NUMERICSERV keeps the resolver from looking up a
    // service name.
    addrinfo hints{};
    hints.ai_flags = flags | AI_NUMERICSERV;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(node.c_str(), service.c_str(), &hints, &found) != 0)
        return {};
    std::vector<sockaddr_in> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        // Only entries exactly the size of sockaddr_in are copied; any others are skipped.
        if (entry->ai_addrlen == sizeof(sockaddr_in)) {
            sockaddr_in address{};
            std::memcpy(&address, entry->ai_addr, sizeof(address));
            addresses.push_back(address);
        }
    }
    freeaddrinfo(found);
    return addresses;
}

} // namespace

CNetAgent::CNetAgent(QString host, unsigned short port)
    : port(port)
    , host(std::move(host))
{
}

CNetAgent::CNetAgent(const CBoundAgentRecord& record)
    : bound(true)
    , port(record.GetPort())
    , host(record.GetHostName())
    , displayName(record.GetDisplayName())
{
}

// The socket is handed over: ReadHello closes it whether or not the hello is valid. The agent
// keeps an empty host and port 0 unless a valid hello arrives.
CNetAgent::CNetAgent(int socket, const sockaddr_in& from)
    : CNetAgent(QString(), 0)
{
    // ReadHello does its own locking and name lookup, so the object is complete before it runs.
    ReadHello(socket, from);
}

CNetAgent::CNetAgent(const sockaddr_in& address, const Guid& guid)
    : port(ntohs(address.sin_port))
    , sockAddr(address)
    , guid(guid)
{
    ResolveNameFromSockAddr();
}

// The host starts as "localhost". ResolveNameFromSockAddr then replaces it with whatever name the
// lookup of the loopback address gives.
CNetAgent::CNetAgent(unsigned short port, const Guid& guid)
    : local(true)
    , port(port)
    , host(QStringLiteral("localhost"))
    , guid(guid)
{
    sockAddr.sin_family = AF_INET;
    sockAddr.sin_port = htons(port);
    sockAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ResolveNameFromSockAddr();
}

// stop is set before Pulse, so the woken thread leaves its loop after its current wait. Pulse's
// flag also survives a poll in progress, so join never waits a whole interval.
CNetAgent::~CNetAgent()
{
    if (thread.joinable()) {
        stop.store(true);
        Pulse();
        thread.join();
    }
}

void CNetAgent::ReadHello(int socket, const sockaddr_in& from)
{
    std::vector<char> hello;
    {
        // The socket closes at the end of this block, before the name lookup below, so the peer is
        // not held open during a slow lookup.
        CAutoCloseSocket owned(socket);
        if (!SetReceiveTimeout(owned, GetSendRecvTimeout()))
            return;
        hello = ReceiveMessage(owned, kHelloSize);
    }
    // A short read or a wrong fixed byte leaves the agent with no address and port 0, so Connect
    // has nothing to try.
    if (hello.size() != kHelloSize || static_cast<unsigned char>(hello[2]) != kHelloTag0
        || static_cast<unsigned char>(hello[3]) != kHelloTag1)
        return;
    // For example, bytes 0x15 and 0xB3 give port 5555.
    const unsigned short helloPort = static_cast<unsigned short>(
        (static_cast<unsigned char>(hello[0]) << 8) | static_cast<unsigned char>(hello[1]));
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        // The peer's address is kept, but its source port is replaced by the port announced in the
        // hello.
        sockAddr = from;
        sockAddr.sin_port = htons(helloPort);
        port.store(helloPort);
    }
    ResolveNameFromSockAddr();
}

// The display name wins, then the host, then a fixed placeholder text.
QString CNetAgent::GetDisplayName() const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    if (!displayName.isEmpty())
        return displayName;
    if (!host.isEmpty())
        return host;
    return QStringLiteral("Неизвестно");
}

QString CNetAgent::GetHostName() const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return host;
}

CNetAgent::Guid CNetAgent::GetGuid() const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return guid;
}

bool CNetAgent::HasGuid() const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return !IsAllZero(guid.data(), guid.size());
}

bool CNetAgent::IsSameGuid(const Guid& other) const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return guid == other;
}

bool CNetAgent::IsSameHost(const QString& otherHost, unsigned short otherPort) const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    // The host is compared case-insensitively and the port exactly.
    return host.compare(otherHost, Qt::CaseInsensitive) == 0 && port.load() == otherPort;
}

bool CNetAgent::IsCopy(const CBoundAgentRecord& record) const
{
    return IsSameHost(record.GetHostName(), record.GetPort());
}

bool CNetAgent::HasSockAddr() const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return !IsAllZero(&sockAddr, sizeof(sockAddr));
}

bool CNetAgent::HasHostNameAndPort() const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return !host.isEmpty() && port.load() != 0;
}

std::vector<CClientRecord> CNetAgent::GetClients() const
{
    std::lock_guard<std::mutex> lock(clientsMutex);
    return clients;
}

void CNetAgent::SetDisplayName(const QString& name)
{
    std::lock_guard<std::mutex> lock(dataMutex);
    displayName = name;
}

void CNetAgent::MakeBound(const CBoundAgentRecord& record)
{
    std::lock_guard<std::mutex> lock(dataMutex);
    // A reset still pending from an earlier unpin must not undo this pin.
    resetPending.store(false);
    bound.store(true);
    displayName = record.GetDisplayName();
    host = record.GetHostName();
}

// Pulse wakes the polling thread, so ResetIdentity runs at once rather than after a full interval.
void CNetAgent::MakeUnbound()
{
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        resetPending.store(true);
        bound.store(false);
    }
    Pulse();
}

void CNetAgent::Start(unsigned int ms)
{
    // The interval is stored before the thread exists, so the first wait already uses it.
    SetUpdateInterval(ms);
    thread = std::thread(&CNetAgent::UpdateThreadProc, this);
}

void CNetAgent::Pulse()
{
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        // signaled is set under wakeMutex, so a wake that comes just before WaitForWake starts
        // waiting is not lost. It stays set until WaitForWake clears it.
        signaled = true;
    }
    wakeCondition.notify_one();
}

void CNetAgent::SetSendRecvTimeout(unsigned int ms)
{
    // For example, 10000 ms gives a name-lookup limit of 20000 ms. The limit is taken from the
    // effective value, so a stored 0 still gives twice the effective time-out.
    s_sendRecvTimeout.store(ms);
    // A Manager-name lookup waits at most twice the network time-out (or as long as it can).
    CNameInfoGetter::SetWaitLimit(
        static_cast<unsigned int>(std::min<unsigned long long>(2ULL * GetSendRecvTimeout(), UINT_MAX)));
}

unsigned int CNetAgent::GetSendRecvTimeout()
{
    return client_list::EffectiveTimeoutMs(s_sendRecvTimeout.load());
}

bool CNetAgent::AcquireGuid()
{
    // A bound agent or one with a known GUID needs no poll.
    if (IsBound() || HasGuid())
        return true;
    const bool ok = UpdateClientRecords();
    // On failure the count is set straight to the limit, so later failed polls of the thread
    // change nothing and raise no StartLagging. A success clears the count.
    failCount.store(ok ? 0 : kOfflineFailCount);
    return ok;
}

bool CNetAgent::EnsureOnline()
{
    if (IsBound())
        return true;
    // The host is refreshed from the stored address before the online check.
    ResolveNameFromSockAddr();
    if (IsOnline())
        return true;
    // The Manager answered just now: it is online, so a first failed poll of its thread starts
    // the count towards offline instead of finding it offline already and changing nothing.
    const bool ok = UpdateClientRecords();
    if (ok)
        failCount.store(0);
    return ok;
}

sockaddr_in CNetAgent::CopySockAddr() const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return sockAddr;
}

QString CNetAgent::LookUpManagerName(const sockaddr_in& address, bool& isLocal) const
{
    // A local address is named by this machine's host name without any lookup. Any other address
    // goes through CNameInfoGetter, bounded by its wait limit and abortable through lookupScope.
    // An aborted lookup yields an empty name.
    isLocal = net_utils::IsLocalIp(address.sin_addr.s_addr);
    if (isLocal)
        return QHostInfo::localHostName();
    return CNameInfoGetter::Instance()->ResolveClientName(address, lookupScope.get());
}

void CNetAgent::ResolveNameFromSockAddr()
{
    // The lookup runs on a copy and outside dataMutex, so a slow name server does not block the
    // getters. The lock is taken only to store the result, which may be empty.
    const sockaddr_in address = CopySockAddr();
    if (IsAllZero(&address, sizeof(address)))
        return;
    bool isLocal = false;
    const QString name = LookUpManagerName(address, isLocal);
    std::lock_guard<std::mutex> lock(dataMutex);
    host = name;
    if (isLocal)
        local.store(true);
}

CAutoCloseSocket CNetAgent::ConnectByAddress(const sockaddr_in* address) const
{
    return CAutoCloseSocket::ConnectByAddress(address, GetSendRecvTimeout());
}

CAutoCloseSocket CNetAgent::Connect()
{
    // The stored address is tried first. When it is missing or does not connect, the host name and
    // port are tried next.
    if (HasSockAddr()) {
        const sockaddr_in address = CopySockAddr();
        CAutoCloseSocket socket = ConnectByAddress(&address);
        if (socket.IsOpen())
            return socket;
    }
    if (HasHostNameAndPort())
        return ConnectByName();
    return CAutoCloseSocket();
}

CAutoCloseSocket CNetAgent::ConnectByName()
{
    // Shut down: no connection can be made, so nothing is worth looking up.
    if (!CAutoCloseSocket::IsOpeningAllowed())
        return CAutoCloseSocket();
    std::string node;
    std::string service;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        node = host.toUtf8().toStdString();
        service = std::to_string(port.load());
    }
    // A numeric address needs no name server, no thread and no place among the lookups. A name
    // server that does not answer holds the poll no longer than an unanswered connect.
    std::vector<sockaddr_in> candidates = LookUpAddresses(node, service, AI_NUMERICHOST);
    const LookupScope* scope = lookupScope.get();
    // The name server is asked only when the host is not a numeric address. The wait is bounded by
    // the network time-out and can be aborted through the scope. Any outcome but Answered gives a
    // closed socket.
    if (candidates.empty()
        && BoundedLookup::Run<std::vector<sockaddr_in>>(
               node + ':' + service, [node, service] { return LookUpAddresses(node, service); },
               std::chrono::milliseconds(GetSendRecvTimeout()), [scope] { return scope && scope->IsAborted(); },
               candidates)
               != BoundedLookup::Outcome::Answered)
        return CAutoCloseSocket();

    // Candidates are tried in the resolver's order. The first one that connects becomes the stored
    // address, so later polls succeed in Connect's first branch.
    for (const sockaddr_in& address : candidates) {
        CAutoCloseSocket socket = ConnectByAddress(&address);
        if (!socket.IsOpen())
            continue;
        {
            std::lock_guard<std::mutex> lock(dataMutex);
            sockAddr = address;
            port.store(ntohs(address.sin_port));
        }
        // The local mark is only ever set here, never cleared.
        if (net_utils::IsLocalIp(address.sin_addr.s_addr))
            local.store(true);
        return socket;
    }
    return CAutoCloseSocket();
}

client_list::Reply CNetAgent::GetClientListFromRemoteAgent()
{
    CAutoCloseSocket socket = Connect();
    if (!socket.IsOpen())
        return {};
    // An empty reply means no connection. UpdateClientRecords counts it, like any reply shorter
    // than the header, as a failed poll.
    return ExchangeClientList(socket, GetSendRecvTimeout());
}

bool CNetAgent::UpdateClientRecords()
{
    const client_list::Reply reply = GetClientListFromRemoteAgent();
    if (reply.size() < client_list::kHeaderSize)
        return false;

    unsigned int managerIp = 0;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        // The GUID is replaced only when the reply's differs, and GuidChanged is emitted only
        // then.
        if (std::memcmp(guid.data(), reply.data() + client_list::kGuidOffset, guid.size()) != 0) {
            std::memcpy(guid.data(), reply.data() + client_list::kGuidOffset, guid.size());
            emit GuidChanged();
        }
        // A Manager without a GUID counts as not answering.
        if (IsAllZero(guid.data(), guid.size()))
            return false;
        // The Manager's address in host byte order (0 with no stored address) is stored in every
        // client record.
        managerIp = ntohl(sockAddr.sin_addr.s_addr);
    }

    // Decoded aside, outside every lock; a record that cannot be decoded ends the list. A list
    // is most often as long as the last one.
    std::vector<CClientRecord> fresh;
    fresh.reserve(lastClientCount.load());
    ForEachClientRecord(reinterpret_cast<const unsigned char*>(reply.data()) + client_list::kHeaderSize,
                        reply.size() - client_list::kHeaderSize,
                        [&fresh, managerIp](SCommonClient&& client) { fresh.emplace_back(client, managerIp); });

    lastClientCount.store(fresh.size());
    std::lock_guard<std::mutex> lock(clientsMutex);
    // The swap under clientsMutex lets GetClients see either the whole old list or the whole new
    // one. The old list is freed with fresh, after the lock is released.
    clients.swap(fresh);
    return true;
}

void CNetAgent::OnUpdateFinished(bool ok)
{
    if (ok) {
        if (failCount.exchange(0) == 0)
            emit ClientRecordListUpdated();
        else
            emit WentOnline();
        return;
    }
    const unsigned int before = failCount.load();
    if (before >= kOfflineFailCount)
        return;
    failCount.store(before + 1);
    if (before == 0) {
        emit StartLagging();
    } else if (before + 1 == kOfflineFailCount) {
        emit WentOffline();
        std::lock_guard<std::mutex> lock(dataMutex);
        // With the GUID cleared, HasGuid is false, and the next successful poll restores the GUID
        // and emits GuidChanged.
        guid.fill(0);
    }
}

void CNetAgent::WaitForWake()
{
    const auto interval = std::chrono::milliseconds(updateInterval.load());
    std::unique_lock<std::mutex> lock(wakeMutex);
    // The predicate ends the wait early on a Pulse, even one made before the wait began, and
    // ignores spurious wake-ups. Clearing signaled makes one Pulse wake exactly one cycle. The
    // interval is read anew on each wait.
    wakeCondition.wait_for(lock, interval, [this] { return signaled; });
    signaled = false;
}

void CNetAgent::ResetIdentity()
{
    const sockaddr_in address = CopySockAddr();
    const bool hasAddress = !IsAllZero(&address, sizeof(address));
    bool isLocal = false;
    // The slow lookup runs before the lock is taken. The checks under the lock then decide whether
    // its result is still wanted.
    const QString name = hasAddress ? LookUpManagerName(address, isLocal) : QString();
    std::lock_guard<std::mutex> lock(dataMutex);
    // Re-pinned meanwhile: the pin's host and display name stay.
    if (!resetPending.load() || bound.load())
        return;
    // Without an address the host is kept, and only the display name is cleared.
    if (hasAddress)
        host = name;
    if (isLocal)
        local.store(true);
    displayName.clear();
    resetPending.store(false);
    emit WentOnline();
}

void CNetAgent::UpdateThreadProc()
{
    // A do-while: at least one poll runs even if stop was set before the thread began. stop is
    // checked only after each wait.
    do {
        // Whatever a hostile reply makes the code below throw (an allocation), this thread goes
        // on: the poll counts as failed.
        try {
            if (resetPending.load())
                ResetIdentity();
            OnUpdateFinished(UpdateClientRecords());
        } catch (...) {
            // OnUpdateFinished emits signals and may itself throw. That exception is swallowed
            // too, so the loop always reaches its wait.
            try {
                OnUpdateFinished(false);
            } catch (...) {
            }
        }
        WaitForWake();
    } while (!stop.load());
}
