#pragma once

#include <QHostInfo>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <unordered_map>

// Starts the reverse lookups of client addresses with QHostInfo on the thread it lives on (the
// lookup thread of CNameInfoGetter) and hands each result to Completed. Manager names never come
// this way: they are looked up on a path of their own (CNameInfoGetter::ResolveClientName), so
// that no number of client lookups can hold them up.
class AbortableQHostInfo : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AbortableQHostInfo)

public:
    AbortableQHostInfo() = default;
    ~AbortableQHostInfo() override = default;

    // Lookup thread. Starts a lookup whose result goes to this object's OnLookupCompleted.
    int StartLookup(const QString& name);
    // Any thread: waits until AbortAll has run.
    void WaitAborted();

    // The host name without a trailing "." + localDomain (compared case-sensitively); the whole
    // name when the domain is empty or the name does not end so.
    static QString StripLocalDomain(const QString& hostName, const QString& localDomain);

signals:
    // Lookup thread. The address that was asked (host byte order) and its name (empty on failure).
    void Completed(unsigned int address, QString name);

public slots:
    // Lookup thread.
    void LookupWithSignal(const QString& address);
    // Lookup thread. Drops the lookups that Qt has not begun: Qt runs every queued lookup before
    // it lets the process end, so with a slow name server hundreds of them would hold the exit.
    void AbortAll();

private slots:
    void OnLookupCompleted(const QHostInfo& info);

private:
    // Lookup id -> address asked. Touched on the lookup thread only.
    std::unordered_map<int, unsigned int> signalLookups;
    // AbortAll has run; told with a standard lock, which ThreadSanitizer sees (Qt's own it does not).
    std::mutex abortMutex;
    std::condition_variable abortDone;
    bool aborted = false; // guarded by abortMutex
};
