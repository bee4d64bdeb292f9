#pragma once

#include "engine/AbortableQHostInfo.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

class LookupScope;
struct sockaddr_in;

// Reverse lookups of IPv4 addresses, for two users:
// - client addresses (EnqueueResolve): looked up in the background, once per address, into a
//   process-wide cache (a failed lookup is cached as an empty name); read by GetResolvedClientName;
//   switched on and off by EnableClientNameResolve. They are started from one lookup thread that
//   the object owns, with QHostInfo.
// - Manager addresses (ResolveClientName): looked up afresh on a path of their own (BoundedLookup),
//   which no number of client lookups can hold up, the caller waiting for the name at most
//   GetWaitLimit() milliseconds.
class CNameInfoGetter : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CNameInfoGetter)

public:
    // The process-wide instance, built on first use (first on the GUI thread) and destroyed at
    // process exit. The application calls Shutdown() on it while Qt is still up.
    static CNameInfoGetter* Instance();

    // A Manager reply names any number of client addresses, so client-address lookups are bounded:
    // at most this many under way at once, so that one reply cannot flood the name server;
    static constexpr std::size_t kMaxPendingClientLookups = 256;
    // and at most this many cached names (a failed lookup counts too), so the cache cannot grow
    // without end; once full, new addresses are not looked up (nothing is evicted).
    static constexpr std::size_t kMaxCachedClientNames = 65536;

    // Instance() is the one the application uses, with the limits above; tests build their own.
    explicit CNameInfoGetter(std::size_t maxPendingLookups = kMaxPendingClientLookups,
                             std::size_t maxCachedNames = kMaxCachedClientNames);
    ~CNameInfoGetter() override;

    // The longest wait of ResolveClientName, in milliseconds, process-wide. Twice the
    // send/receive time-out: CNetAgent::SetSendRecvTimeout(ms) calls SetWaitLimit(2 * ms).
    // Twice the default time-out until set.
    static void SetWaitLimit(unsigned int milliseconds);
    static unsigned int GetWaitLimit();

    // GUI thread. Turning the switch off keeps the cache.
    void EnableClientNameResolve(bool enable);
    // Any thread; never waits. Starts a lookup of ip (host byte order) unless the switch is off,
    // ip is 0, its name is cached or its lookup is under way, or the object is shut down; nor
    // while maxPendingLookups are under way (ip is not marked: a later call tries again), nor once
    // the cached names and the lookups under way together reach maxCachedNames.
    void EnqueueResolve(unsigned int ip);
    // Any thread. The cached name of ip, or an empty string (also while the switch is off).
    QString GetResolvedClientName(unsigned int ip) const;
    // Any thread. Looks the address up now and waits for its name, as QHostInfo would give it:
    // the name without the local domain, or the dotted address when it has none. A lookup that
    // does not answer within GetWaitLimit() gives the dotted address too. An aborted one (scope
    // aborted, now or before, or the object shut down) gives an empty name at once. Neither the
    // switch nor the cache takes part.
    QString ResolveClientName(const sockaddr_in& address, const LookupScope* scope = nullptr);
    // The thread that owns the object, while Qt is up: every Manager lookup answers empty from now
    // on, client lookups that have not begun are dropped, and the lookup thread is stopped and
    // awaited. Afterwards the cache can still be read; nothing new is looked up. The destructor
    // does this when it has not been done.
    void Shutdown();

    // For tests and diagnostics: client-address lookups started so far, and the lookup thread.
    unsigned long long ClientLookupsStarted() const;
    QThread* LookupThread();

private slots:
    // Lookup thread (connected directly: it touches only state under the two mutexes, and so the
    // cache fills whatever thread the object lives on and whether or not that thread runs events).
    void OnLookupCompleted(unsigned int address, QString name);

private:
    const std::size_t pendingLimit;
    const std::size_t cacheLimit;
    std::unordered_map<unsigned int, QString> resolvedNames; // guarded by namesMutex
    // resolvedNames.size(), readable under pendingMutex alone; raised before a completed lookup
    // leaves pendingAddresses, so that no address drops out of both counts.
    std::atomic<std::size_t> cachedCount{0};
    mutable std::mutex namesMutex;
    std::unordered_set<unsigned int> pendingAddresses;       // guarded by pendingMutex
    std::mutex pendingMutex;
    std::atomic<bool> resolveEnabled{false};
    std::atomic<bool> stopped{false};
    std::atomic<unsigned long long> clientLookupsStarted{0};
    QThread lookupThread;
    AbortableQHostInfo hostInfo;

    static std::atomic<unsigned int> s_waitLimitMs;
};
