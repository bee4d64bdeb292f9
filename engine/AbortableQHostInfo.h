#pragma once

#include <QHostInfo>
#include <QObject>
#include <QString>

#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// A waiter of a Manager-name lookup. Shared between the waiting caller and the lookup table, so
// that a caller that stops waiting (its wait is bounded) leaves nothing dangling behind.
using NamePromisePtr = std::shared_ptr<std::promise<QString>>;
Q_DECLARE_METATYPE(NamePromisePtr)

// Starts reverse lookups with QHostInfo on the thread it lives on (the lookup thread of
// CNameInfoGetter) and hands each result either to a waiting promise or to Completed.
// Promise-backed lookups can be aborted all at once; the abort is sticky: a promise admitted or
// requested after it is answered with an empty name at once.
class AbortableQHostInfo : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AbortableQHostInfo)

public:
    AbortableQHostInfo();
    ~AbortableQHostInfo() override;

    // Lookup thread. Starts a lookup whose result goes to this object's OnLookupCompleted.
    int StartLookup(const QString& name);

    // Any thread. Enters a promise before its lookup is requested, so that an abort reaches it
    // even while the request still waits in the lookup thread's queue. False (and the promise
    // untouched) once aborted.
    bool Admit(const NamePromisePtr& promise);
    // Any thread. Forgets a promise whose caller stopped waiting; aborts its lookup if started.
    void Cancel(const NamePromisePtr& promise);
    // Any thread. Answers every admitted promise with an empty name, aborts their lookups, and
    // answers every later one the same way.
    void Abort();
    bool IsAborted() const;
    // Any thread. Promise-backed lookups admitted or started and not yet answered.
    std::size_t WaitingCount() const;

    // The host name without a trailing "." + localDomain (compared case-sensitively); the whole
    // name when the domain is empty or the name does not end so.
    static QString StripLocalDomain(const QString& hostName, const QString& localDomain);

signals:
    // Lookup thread. The address that was asked (host byte order) and its name (empty on failure).
    void Completed(unsigned int address, QString name);

public slots:
    // Lookup thread. The promise must have been admitted first; one that was cancelled or
    // answered by an abort meanwhile starts nothing.
    void LookupWithPromise(const QString& address, NamePromisePtr promise);
    void LookupWithSignal(const QString& address);

private slots:
    void OnLookupCompleted(const QHostInfo& info);

private:
    // Guarded by promisesMutex:
    std::unordered_map<int, NamePromisePtr> pendingPromises; // lookup id -> waiter
    std::vector<NamePromisePtr> admittedPromises;            // admitted, lookup not yet started
    std::unordered_map<int, unsigned int> signalLookups;     // lookup id -> address asked
    bool aborted = false;
    mutable std::mutex promisesMutex;
};
