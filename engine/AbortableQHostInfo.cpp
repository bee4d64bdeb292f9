#include "engine/AbortableQHostInfo.h"

#include <QHostAddress>

int AbortableQHostInfo::StartLookup(const QString& name)
{
    // Named by its signature: the functor form makes a slot object that Qt never frees when the
    // lookup is aborted before it runs.
    return QHostInfo::lookupHost(name, this, SLOT(OnLookupCompleted(QHostInfo)));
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

void AbortableQHostInfo::LookupWithSignal(const QString& address)
{
    // The address asked is remembered here: a failed lookup may carry no address back.
    signalLookups[StartLookup(address)] = QHostAddress(address).toIPv4Address();
}

void AbortableQHostInfo::AbortAll()
{
    for (const auto& lookup : signalLookups)
        QHostInfo::abortHostLookup(lookup.first);
    signalLookups.clear();
    std::lock_guard<std::mutex> lock(abortMutex);
    aborted = true;
    abortDone.notify_all();
}

void AbortableQHostInfo::WaitAborted()
{
    std::unique_lock<std::mutex> lock(abortMutex);
    abortDone.wait(lock, [this] { return aborted; });
}

void AbortableQHostInfo::OnLookupCompleted(const QHostInfo& info)
{
    const auto lookup = signalLookups.find(info.lookupId());
    if (lookup == signalLookups.end())
        return;
    const unsigned int address = lookup->second;
    signalLookups.erase(lookup);
    QString name;
    if (info.error() == QHostInfo::NoError)
        name = StripLocalDomain(info.hostName(), QHostInfo::localDomainName());
    emit Completed(address, name);
}
