#include "engine/NameInfoGetter.h"

#include "engine/BoundedLookup.h"
#include "engine/ClientListExchange.h"
#include "engine/LookupScope.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <chrono>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

std::atomic<unsigned int> CNameInfoGetter::s_waitLimitMs{2 * client_list::kDefaultTimeoutMs};

namespace {

// Runs on a thread of BoundedLookup. What QHostInfo asks for a reverse lookup: the name, or the
// numeric form when the address has none; empty only when the lookup fails outright.
std::string LookUpName(sockaddr_in address)
{
    char name[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof(address), name, sizeof(name), nullptr, 0,
                    0) != 0)
        return {};
    return name;
}

} // namespace

CNameInfoGetter* CNameInfoGetter::Instance()
{
    static CNameInfoGetter instance;
    return &instance;
}

CNameInfoGetter::CNameInfoGetter(std::size_t maxPendingLookups, std::size_t maxCachedNames)
    : pendingLimit(maxPendingLookups), cacheLimit(maxCachedNames)
{
    hostInfo.moveToThread(&lookupThread);
    connect(&hostInfo, &AbortableQHostInfo::Completed, this, &CNameInfoGetter::OnLookupCompleted,
            Qt::DirectConnection);
    lookupThread.start(QThread::InheritPriority);
}

CNameInfoGetter::~CNameInfoGetter()
{
    Shutdown();
}

void CNameInfoGetter::SetWaitLimit(unsigned int milliseconds)
{
    s_waitLimitMs.store(milliseconds);
}

unsigned int CNameInfoGetter::GetWaitLimit()
{
    return s_waitLimitMs.load();
}

void CNameInfoGetter::EnableClientNameResolve(bool enable)
{
    resolveEnabled.exchange(enable);
}

void CNameInfoGetter::EnqueueResolve(unsigned int ip)
{
    if (ip == 0 || !resolveEnabled.load() || stopped.load())
        return;
    {
        std::lock_guard<std::mutex> lock(namesMutex);
        if (resolvedNames.count(ip))
            return;
    }
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        if (pendingAddresses.count(ip))
            return;
        // A lookup under way holds its place in the cache, so the cache never outgrows its limit.
        const std::size_t pending = pendingAddresses.size();
        if (pending >= pendingLimit || cachedCount.load() + pending >= cacheLimit)
            return;
        pendingAddresses.insert(ip);
    }
    // A completion may have landed between the two checks above (it caches the name before it
    // clears the pending mark): look again, so that a cached address is never looked up twice.
    bool cached = false;
    {
        std::lock_guard<std::mutex> lock(namesMutex);
        cached = resolvedNames.count(ip) != 0;
    }
    if (cached) {
        std::lock_guard<std::mutex> lock(pendingMutex);
        pendingAddresses.erase(ip);
        return;
    }
    ++clientLookupsStarted;
    QMetaObject::invokeMethod(&hostInfo, "LookupWithSignal", Qt::QueuedConnection,
                              Q_ARG(QString, QHostAddress(ip).toString()));
}

QString CNameInfoGetter::GetResolvedClientName(unsigned int ip) const
{
    if (!resolveEnabled.load() || ip == 0)
        return QString();
    std::lock_guard<std::mutex> lock(namesMutex);
    const auto it = resolvedNames.find(ip);
    return it == resolvedNames.end() ? QString() : it->second;
}

QString CNameInfoGetter::ResolveClientName(const sockaddr_in& address, const LookupScope* scope)
{
    const QString dotted = QHostAddress(reinterpret_cast<const sockaddr*>(&address)).toString();
    const auto aborted = [this, scope] { return stopped.load() || (scope && scope->IsAborted()); };
    std::string name;
    switch (BoundedLookup::Run<std::string>(dotted.toStdString(), [address] { return LookUpName(address); },
                                            std::chrono::milliseconds(GetWaitLimit()), aborted, name)) {
    case BoundedLookup::Outcome::Aborted:
        return QString();
    case BoundedLookup::Outcome::TimedOut:
        // A slow name server: the Manager keeps an address to be shown, pinned and found by,
        // which is what the lookup gives when it ends without a name.
        return dotted;
    case BoundedLookup::Outcome::Answered:
        break;
    }
    if (name.empty())
        return dotted;
    return AbortableQHostInfo::StripLocalDomain(QString::fromLatin1(name.c_str()), QHostInfo::localDomainName());
}

void CNameInfoGetter::Shutdown()
{
    stopped.store(true);
    BoundedLookup::WakeWaiters();
    // Only while Qt is up: once the application object is gone, what is posted to the lookup
    // thread is no longer delivered, and the wait below would never end.
    if (lookupThread.isRunning() && QCoreApplication::instance()) {
        QMetaObject::invokeMethod(&hostInfo, "AbortAll", Qt::QueuedConnection);
        hostInfo.WaitAborted();
    }
    if (lookupThread.isRunning()) {
        lookupThread.quit();
        lookupThread.wait();
    }
}

unsigned long long CNameInfoGetter::ClientLookupsStarted() const
{
    return clientLookupsStarted.load();
}

QThread* CNameInfoGetter::LookupThread()
{
    return &lookupThread;
}

void CNameInfoGetter::OnLookupCompleted(unsigned int address, QString name)
{
    {
        std::lock_guard<std::mutex> lock(namesMutex);
        if (resolvedNames.emplace(address, std::move(name)).second) // the first name stays
            cachedCount.store(resolvedNames.size());
    }
    std::lock_guard<std::mutex> lock(pendingMutex);
    pendingAddresses.erase(address);
}
