#include "engine/AbortableQHostInfo.h"

#include <QHostAddress>

#include <algorithm>

AbortableQHostInfo::AbortableQHostInfo()
{
    static const int registered = qRegisterMetaType<NamePromisePtr>("NamePromisePtr");
    Q_UNUSED(registered);
}

AbortableQHostInfo::~AbortableQHostInfo()
{
    Abort();
}

int AbortableQHostInfo::StartLookup(const QString& name)
{
    return QHostInfo::lookupHost(name, this, &AbortableQHostInfo::OnLookupCompleted);
}

bool AbortableQHostInfo::Admit(const NamePromisePtr& promise)
{
    std::lock_guard<std::mutex> lock(promisesMutex);
    if (aborted)
        return false;
    admittedPromises.push_back(promise);
    return true;
}

void AbortableQHostInfo::Cancel(const NamePromisePtr& promise)
{
    std::lock_guard<std::mutex> lock(promisesMutex);
    const auto admitted = std::find(admittedPromises.begin(), admittedPromises.end(), promise);
    if (admitted != admittedPromises.end()) {
        admittedPromises.erase(admitted);
        return;
    }
    for (auto it = pendingPromises.begin(); it != pendingPromises.end(); ++it) {
        if (it->second == promise) {
            QHostInfo::abortHostLookup(it->first);
            pendingPromises.erase(it);
            return;
        }
    }
}

void AbortableQHostInfo::Abort()
{
    std::lock_guard<std::mutex> lock(promisesMutex);
    aborted = true;
    for (auto& entry : pendingPromises) {
        QHostInfo::abortHostLookup(entry.first);
        entry.second->set_value(QString());
    }
    pendingPromises.clear();
    for (auto& promise : admittedPromises)
        promise->set_value(QString());
    admittedPromises.clear();
}

bool AbortableQHostInfo::IsAborted() const
{
    std::lock_guard<std::mutex> lock(promisesMutex);
    return aborted;
}

std::size_t AbortableQHostInfo::WaitingCount() const
{
    std::lock_guard<std::mutex> lock(promisesMutex);
    return admittedPromises.size() + pendingPromises.size();
}

QString AbortableQHostInfo::StripLocalDomain(const QString& hostName, const QString& localDomain)
{
    if (localDomain.isEmpty())
        return hostName;
    const QString suffix = QLatin1Char('.') + localDomain;
    if (hostName.endsWith(suffix, Qt::CaseSensitive))
        return hostName.left(hostName.size() - suffix.size());
    return hostName;
}

void AbortableQHostInfo::LookupWithPromise(const QString& address, NamePromisePtr promise)
{
    // Held across the start so that an abort either finds the promise admitted or finds its
    // lookup id; the result is delivered through this thread's event loop, never before.
    std::lock_guard<std::mutex> lock(promisesMutex);
    const auto admitted = std::find(admittedPromises.begin(), admittedPromises.end(), promise);
    if (admitted == admittedPromises.end())
        return; // answered by an abort, or its caller stopped waiting
    admittedPromises.erase(admitted);
    const int id = StartLookup(address);
    pendingPromises[id] = std::move(promise);
}

void AbortableQHostInfo::LookupWithSignal(const QString& address)
{
    // The address asked is remembered here: a failed lookup may carry no address back.
    const unsigned int ip = QHostAddress(address).toIPv4Address();
    std::lock_guard<std::mutex> lock(promisesMutex);
    signalLookups[StartLookup(address)] = ip;
}

void AbortableQHostInfo::OnLookupCompleted(const QHostInfo& info)
{
    NamePromisePtr promise;
    bool isSignalLookup = false;
    unsigned int address = 0;
    {
        std::lock_guard<std::mutex> lock(promisesMutex);
        const auto pending = pendingPromises.find(info.lookupId());
        if (pending != pendingPromises.end()) {
            promise = std::move(pending->second);
            pendingPromises.erase(pending);
        } else {
            const auto lookup = signalLookups.find(info.lookupId());
            if (lookup != signalLookups.end()) {
                isSignalLookup = true;
                address = lookup->second;
                signalLookups.erase(lookup);
            }
        }
    }
    QString name;
    if (info.error() == QHostInfo::NoError)
        name = StripLocalDomain(info.hostName(), QHostInfo::localDomainName());
    if (promise)
        promise->set_value(name);
    else if (isSignalLookup)
        emit Completed(address, name);
}
