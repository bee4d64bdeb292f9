#include "engine/NameInfoGetter.h"

#include <QHostAddress>

#include <chrono>
#include <netinet/in.h>

std::atomic<unsigned int> CNameInfoGetter::s_waitLimitMs{20000};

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

QString CNameInfoGetter::ResolveClientName(const sockaddr_in& address)
{
    auto promise = std::make_shared<std::promise<QString>>();
    std::future<QString> future = promise->get_future();
    if (!hostInfo.Admit(promise))
        return QString(); // aborted or shut down: nobody would answer
    const QString text = QHostAddress(reinterpret_cast<const sockaddr*>(&address)).toString();
    QMetaObject::invokeMethod(&hostInfo, "LookupWithPromise", Qt::QueuedConnection,
                              Q_ARG(QString, text), Q_ARG(NamePromisePtr, promise));
    if (future.wait_for(std::chrono::milliseconds(GetWaitLimit())) != std::future_status::ready) {
        hostInfo.Cancel(promise);
        return QString();
    }
    return future.get();
}

void CNameInfoGetter::AbortLookups()
{
    hostInfo.Abort();
}

void CNameInfoGetter::Shutdown()
{
    stopped.store(true);
    AbortLookups();
    if (lookupThread.isRunning()) {
        lookupThread.quit();
        lookupThread.wait();
    }
}

unsigned long long CNameInfoGetter::ClientLookupsStarted() const
{
    return clientLookupsStarted.load();
}

std::size_t CNameInfoGetter::ManagerLookupsWaiting() const
{
    return hostInfo.WaitingCount();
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
