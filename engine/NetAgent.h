#pragma once

#include "engine/ClientListExchange.h"
#include "engine/ClientRecord.h"
#include "engine/LookupScope.h"
#include "net/AutoCloseSocket.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <thread>
#include <vector>

class CBoundAgentRecord;

// The connection to one Manager: its identity, a polling thread that asks it for its client list
// at the update interval, the last list, and the online / lagging / offline state counted in
// consecutive failed polls (0 online, 1 to 4 lagging, 5 offline and initial).
// Shared through std::shared_ptr; signals are emitted on the polling thread. Its name lookups
// belong to the lookup scope of the thread that built it (the registry's, LookupScope), and end
// when that scope is aborted.
class CNetAgent : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CNetAgent)

public:
    using Guid = std::array<unsigned char, 16>;

    static constexpr unsigned int kOfflineFailCount = 5;

    // A Manager found by DNS SRV search.
    CNetAgent(QString host, unsigned short port);
    // A pinned Manager.
    explicit CNetAgent(const CBoundAgentRecord& record);
    // A Manager that answered an active search: reads its hello from socket (owned from now on).
    // Blocks the calling thread for the hello and the reverse lookup of its name.
    CNetAgent(int socket, const sockaddr_in& from);
    // A Manager found by passive search. Blocks for the reverse lookup.
    CNetAgent(const sockaddr_in& address, const Guid& guid);
    // The Manager on this computer (local search).
    CNetAgent(unsigned short port, const Guid& guid);
    ~CNetAgent() override;

    QString GetDisplayName() const;
    QString GetHostName() const;
    unsigned short GetPort() const { return port.load(); }
    Guid GetGuid() const;
    bool HasGuid() const;
    bool IsSameGuid(const Guid& other) const;
    bool IsSameHost(const QString& otherHost, unsigned short otherPort) const;
    bool IsCopy(const CBoundAgentRecord& record) const;
    bool IsBound() const { return bound.load(); }
    bool IsLocal() const { return local.load(); }
    bool IsOnline() const { return failCount.load() < kOfflineFailCount; }
    bool IsLagging() const { return failCount.load() != 0; }
    bool HasSockAddr() const;
    bool HasHostNameAndPort() const;
    std::vector<CClientRecord> GetClients() const;

    void SetDisplayName(const QString& name);
    void MakeBound(const CBoundAgentRecord& record);
    void MakeUnbound();
    void SetLocal() { local.store(true); }
    void SetUpdateInterval(unsigned int ms) { updateInterval.store(ms); }
    // Starts the polling thread; once per object.
    void Start(unsigned int ms);
    // Any thread: the polling thread polls at once (one wake-up is remembered).
    void Pulse();

    static void SetSendRecvTimeout(unsigned int ms);
    // The time-out in force, in milliseconds; never 0 (client_list::EffectiveTimeoutMs).
    static unsigned int GetSendRecvTimeout();

    // Registry task thread, before the object is registered. A poll either makes that succeeds
    // leaves the object online (failure count 0).
    bool AcquireGuid();
    bool EnsureOnline();

    // One poll. Polling thread or registry task thread; never twice at once for one object.
    bool UpdateClientRecords();

    CAutoCloseSocket Connect();
    CAutoCloseSocket ConnectByAddress(const sockaddr_in* address) const;
    // Looks the host name up (waiting at most the time-out, or until the lookup scope is
    // aborted; a numeric address is taken as it is) and connects to the first of its addresses
    // that answers.
    CAutoCloseSocket ConnectByName();
    void ResolveNameFromSockAddr();
    client_list::Reply GetClientListFromRemoteAgent();

signals:
    void StartLagging();
    void WentOnline();
    void WentOffline();
    void ClientRecordListUpdated();
    void GuidChanged();

private:
    void ReadHello(int socket, const sockaddr_in& from);
    void UpdateThreadProc();
    // Polling thread, after an unpin: names the Manager from its address again and drops the
    // display name, unless it was pinned again meanwhile.
    void ResetIdentity();
    void OnUpdateFinished(bool ok);
    void WaitForWake();
    sockaddr_in CopySockAddr() const;
    // The name of the Manager at address: this computer's host name for one of its own addresses
    // (isLocal then true), otherwise a reverse lookup in the agent's lookup scope.
    QString LookUpManagerName(const sockaddr_in& address, bool& isLocal) const;

    // The scope of the thread that built the object; null outside any registry.
    const std::shared_ptr<LookupScope> lookupScope = LookupScope::Current();

    // Read by other threads without dataMutex, hence atomics.
    std::atomic<bool> local{false};
    std::atomic<bool> bound{false};
    std::atomic<unsigned short> port{0};

    mutable std::mutex dataMutex;
    QString host;        // guarded by dataMutex
    QString displayName; // guarded by dataMutex
    sockaddr_in sockAddr{}; // guarded by dataMutex; all zero = none
    Guid guid{};         // guarded by dataMutex; all zero = none

    std::atomic<unsigned int> failCount{kOfflineFailCount};
    // Set by MakeUnbound, cleared by MakeBound and by the reset itself, under dataMutex.
    std::atomic<bool> resetPending{false};

    // Auto-reset wake-up event of the polling thread.
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    bool signaled = false; // guarded by wakeMutex

    std::atomic<bool> stop{false};
    std::atomic<unsigned int> updateInterval{0};
    std::thread thread;

    mutable std::mutex clientsMutex;
    std::vector<CClientRecord> clients; // guarded by clientsMutex
    // The length of the last list, to make room for the next one at once.
    std::atomic<std::size_t> lastClientCount{0};

    static std::atomic<unsigned int> s_sendRecvTimeout;
};
