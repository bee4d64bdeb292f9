/*
 * Tests IsStillRunning, WaitForOperation and OperationQueue, which work on std::future<void>. Most
 * futures come from ControlledTask promises whose shared state is allocated through
 * TrackingAllocator. Finish and Fail drop the promise, so the queue's future holds the last
 * reference, and the moment the queue lets a future go shows up as that task's id in ReleaseLog.
 * Gate holds a std::async task until the test opens it. DeferredTask makes a deferred future whose
 * captured token expires when the future is destroyed. Each slot builds its own log, tasks and
 * queue, so no state is shared between cases.
 */
#include "engine/Operation.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Records the order in which the shared states of futures are freed, that is, in which the
// queue releases them (once a promise is gone, its future holds the last reference).
class ReleaseLog
{
public:
    // Called from TrackingAllocator::deallocate on whichever thread drops the last reference, so
    // it locks. Only a repeat of the last id is skipped: frees of ids 1,1,2,1 log as 1,2,1.
    void Record(int id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // One shared state may free more than one block.
        if (ids.empty() || ids.back() != id)
            ids.push_back(id);
    }
    // Returns a copy taken under the lock, so a test can compare it while task threads may still
    // be recording.
    std::vector<int> Ids()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ids;
    }

private:
    std::mutex mutex;
    std::vector<int> ids;
};

// Allocator handed to std::promise through std::allocator_arg. The library rebinds it to its
// shared-state type through the converting constructor, which carries id and log across, so
// freeing that state is recorded under the task's id.
template <class T>
struct TrackingAllocator
{
    using value_type = T;

    TrackingAllocator(int id, ReleaseLog* log) : id(id), log(log) {}
    template <class U>
    TrackingAllocator(const TrackingAllocator<U>& other) : id(other.id), log(other.log) {}

    // Allocation is not tracked; only the order of release matters to the tests.
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n)
    {
        log->Record(id);
        std::allocator<T>().deallocate(p, n);
    }
    // Copies rebound to other element types keep id and log, so they compare equal, as the
    // allocator requirements expect of rebound copies.
    template <class U>
    bool operator==(const TrackingAllocator<U>& other) const { return id == other.id && log == other.log; }
    template <class U>
    bool operator!=(const TrackingAllocator<U>& other) const { return !(*this == other); }

    // Public so that the converting constructor of another instantiation can read them.
    int id;
    ReleaseLog* log;
};

// A task whose end the test decides: its future is "running" until Finish or Fail.
class ControlledTask
{
public:
    // The promise sits behind a unique_ptr so Finish and Fail can destroy it early. Its shared
    // state is allocated with the tracking allocator under this id.
    ControlledTask(int id, ReleaseLog& log)
        : promise(std::make_unique<std::promise<void>>(std::allocator_arg, TrackingAllocator<char>(id, &log)))
    {
    }
    // Must be called once, before Finish or Fail: those leave the pointer null, and a second
    // get_future on the same promise throws std::future_error.
    std::future<void> Future() { return promise->get_future(); }
    // The promise is dropped at once, so only the future keeps the shared state alive.
    void Finish()
    {
        promise->set_value();
        promise.reset();
    }
    // Stores a runtime_error whose text the tests compare, then drops the promise as Finish does,
    // so the future is ready and holds the exception.
    void Fail()
    {
        promise->set_exception(std::make_exception_ptr(std::runtime_error("task failed")));
        promise.reset();
    }

private:
    // Null after Finish or Fail.
    std::unique_ptr<std::promise<void>> promise;
};

// A one-shot gate a real task waits at.
struct Gate
{
    std::promise<void> open;
    // Shared so that copies captured by several lambdas can all wait. One set_value on open
    // releases every waiter.
    std::shared_future<void> opened = open.get_future().share();
};

// The lambda holds a copy of token, so a weak_ptr to it expires only when the deferred shared
// state is destroyed. ran turns true only if something waits on the future, which runs the lambda
// on the waiting thread; ran must outlive the future.
std::future<void> DeferredTask(std::shared_ptr<int> token, bool& ran)
{
    return std::async(std::launch::deferred, [token, &ran] { ran = true; });
}

using Ids = std::vector<int>;

} // namespace

class TestOperation : public QObject
{
    Q_OBJECT

private slots:
    void isStillRunning_data();
    void isStillRunning();
    void addTakesTheFutureOver();
    void addToEmptyQueueReleasesNothing();
    void pruningStopsAtRunningTask();
    void emptyAndDeferredFuturesReleased();
    void failedTasksDiscardedByQueue();
    void destructorReleasesOldestFirst();
    void destructorWaitsForRunningTasks_data();
    void destructorWaitsForRunningTasks();
    void destructorOfFinishedQueueReturns();
    void waitForOperation();
    void waitForOperationRethrows();
    void concurrentAdds();
};

// Each row names the kind of future to build and the expected answer. Only a promise still pending
// and an async task blocked at its gate count as running.
void TestOperation::isStillRunning_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("running");

    QTest::newRow("empty") << "empty" << false;
    QTest::newRow("deferred") << "deferred" << false;
    QTest::newRow("pending") << "pending" << true;
    QTest::newRow("finished") << "finished" << false;
    QTest::newRow("failed") << "failed" << false;
    QTest::newRow("async running") << "async running" << true;
    QTest::newRow("async ended") << "async ended" << false;
}

void TestOperation::isStillRunning()
{
    QFETCH(QString, kind);
    QFETCH(bool, running);

    ReleaseLog log;
    ControlledTask task(1, log);
    Gate gate;
    bool ran = false;
    std::future<void> f;
    if (kind == "deferred") {
        // A null token is enough here: nothing waits on this future, so ran stays false.
        f = DeferredTask(nullptr, ran);
    } else if (kind.startsWith("async")) {
        // The task blocks at the gate. For "async ended" the gate is opened and f.wait() ensures
        // the task has returned before the check, so the answer cannot race with the task.
        f = std::async(std::launch::async, [opened = gate.opened] { opened.wait(); });
        if (kind == "async ended") {
            gate.open.set_value();
            f.wait();
        }
    } else if (kind != "empty") {
        // Otherwise the future comes from the controlled promise and is left pending, set or
        // failed.
        f = task.Future();
        if (kind == "finished")
            task.Finish();
        else if (kind == "failed")
            task.Fail();
    }

    // The answer is taken first; the steps below then release what is still blocked. Without
    // opening the gate, destroying f, a std::async future, would wait forever for its task.
    const bool result = IsStillRunning(f);
    if (kind == "async running")
        gate.open.set_value();
    if (kind == "pending")
        task.Finish();
    // Compared only after the cleanup, since a failing QCOMPARE returns from the slot at once and
    // would skip it.
    QCOMPARE(result, running);
    QVERIFY(!ran); // a deferred task is never started by the test
}

void TestOperation::addTakesTheFutureOver()
{
    ReleaseLog log;
    ControlledTask task(1, log);
    {
        OperationQueue queue;
        std::future<void> f = task.Future();
        // After Add the moved-from future is invalid, so the queue holds the only reference to the
        // shared state.
        queue.Add(std::move(f));
        QVERIFY(!f.valid());
        task.Finish();
        // A finished task is not freed while the queue lives and no further Add comes.
        QVERIFY(log.Ids().empty());
    }
    // Destroying the queue frees the state, which logs id 1.
    QCOMPARE(log.Ids(), Ids{1});
}

void TestOperation::addToEmptyQueueReleasesNothing()
{
    ReleaseLog log;
    ControlledTask task(1, log);
    std::future<void> f = task.Future();
    task.Finish(); // even an ended task stays until the next Add
    OperationQueue queue;
    // The ended task is the only entry, and this Add does not prune it.
    queue.Add(std::move(f));
    QVERIFY(log.Ids().empty());
    // The next Add, even of an empty future, prunes the ended task at the front and logs 1.
    queue.Add(std::future<void>());
    QCOMPARE(log.Ids(), Ids{1});
}

void TestOperation::pruningStopsAtRunningTask()
{
    ReleaseLog log;
    ControlledTask a(1, log), b(2, log), c(3, log), d(4, log), e(5, log);
    OperationQueue queue;
    // Queue holds a, b, c. Finishing b and c changes nothing while a at the front still runs, so
    // adding d frees nothing.
    queue.Add(a.Future());
    queue.Add(b.Future());
    queue.Add(c.Future());
    b.Finish();
    c.Finish();
    queue.Add(d.Future());
    QVERIFY2(log.Ids().empty(), "tasks behind a running one stay in the queue");

    a.Finish();
    // The future is taken before Finish, since Finish destroys the promise it comes from.
    std::future<void> eFuture = e.Future();
    e.Finish();
    // With a finished, the queue a,b,c,d,e is pruned from the front, freeing 1, 2, 3, and stops at
    // d. e stays even though it had ended before it was added.
    queue.Add(std::move(eFuture));
    QCOMPARE(log.Ids(), (Ids{1, 2, 3})); // up to the next task that still runs

    d.Finish();
    // d has ended, so adding an empty future frees d and then e, giving 4 and 5.
    queue.Add(std::future<void>());
    QCOMPARE(log.Ids(), (Ids{1, 2, 3, 4, 5}));
}

void TestOperation::emptyAndDeferredFuturesReleased()
{
    ReleaseLog log;
    ControlledTask first(1, log), ended(2, log), pending(3, log);
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    bool ran = false;

    OperationQueue queue;
    // Queue: first (running), an empty future, the deferred task, ended (ready). Nothing may be
    // freed while first runs, so the token is still alive.
    queue.Add(first.Future());
    queue.Add(std::future<void>());
    queue.Add(DeferredTask(std::move(token), ran));
    std::future<void> endedFuture = ended.Future();
    ended.Finish();
    queue.Add(std::move(endedFuture));
    QVERIFY(log.Ids().empty());
    QVERIFY(!watch.expired());

    // Behind the first task, the empty and the deferred future count as not running.
    first.Finish();
    // Pruning passes first (1), the empty future (no allocation, no entry), the deferred task
    // (token expires) and ended (2), then stops at pending.
    queue.Add(pending.Future());
    QCOMPARE(log.Ids(), (Ids{1, 2}));
    QVERIFY2(watch.expired(), "the deferred task was released");
    QVERIFY2(!ran, "a deferred task is released without being run");
    // Needed before the end of the slot: the queues are destroyed before the ControlledTask
    // objects, and a destructor that waits for running tasks would wait forever on this promise.
    pending.Finish();

    // At the front, too.
    auto token2 = std::make_shared<int>(0);
    std::weak_ptr<int> watch2 = token2;
    OperationQueue other;
    // The deferred future alone at the front also stays until the next Add, and that Add releases
    // it without running it.
    other.Add(DeferredTask(std::move(token2), ran));
    QVERIFY(!watch2.expired());
    other.Add(std::future<void>());
    QVERIFY(watch2.expired());
    QVERIFY(!ran);
}

void TestOperation::failedTasksDiscardedByQueue()
{
    ReleaseLog log;
    ControlledTask a(1, log), b(2, log);
    {
        OperationQueue queue;
        // a fails while in the queue; the next Add prunes it without rethrowing its exception,
        // logging 1.
        queue.Add(a.Future());
        a.Fail();
        queue.Add(b.Future()); // prunes the failed task without throwing
        QCOMPARE(log.Ids(), Ids{1});
        b.Fail();
        // b fails and an async task that throws is added behind it. The async state uses the
        // default allocator, so only b's release appears in the log.
        queue.Add(std::async(std::launch::async, [] { throw std::runtime_error("task failed"); }));
    } // the destructor discards both
    QCOMPARE(log.Ids(), (Ids{1, 2}));
}

void TestOperation::destructorReleasesOldestFirst()
{
    ReleaseLog log;
    ControlledTask a(1, log), b(2, log), c(3, log);
    {
        OperationQueue queue;
        // All three end in reverse order (c, then b with an error, then a), yet no Add follows, so
        // nothing is freed while the queue lives.
        queue.Add(a.Future());
        queue.Add(b.Future());
        queue.Add(c.Future());
        c.Finish();
        b.Fail();
        a.Finish();
        QVERIFY(log.Ids().empty());
    }
    // The destructor frees in the order of Add, 1, 2, 3, whatever the order in which the tasks
    // ended and whether one failed.
    QCOMPARE(log.Ids(), (Ids{1, 2, 3}));
}

// Two real tasks; one ends first, and the destructor must still wait for the other. Each task
// looks, after its gate opens, whether the destructor has already returned.
void TestOperation::destructorWaitsForRunningTasks_data()
{
    QTest::addColumn<bool>("oldestEndsFirst");
    QTest::newRow("oldest ends first") << true;
    QTest::newRow("newest ends first") << false;
}

// Uses real async tasks so the destructor has something it must wait for on another thread.
void TestOperation::destructorWaitsForRunningTasks()
{
    QFETCH(bool, oldestEndsFirst);

    Gate gates[2];
    std::promise<void> ended[2];
    std::atomic<bool> destroyed{false};
    std::atomic<bool> sawDestroyed[2] = {{false}, {false}};

    // On the heap so that a separate thread can destroy it while this thread opens the gates.
    auto queue = std::make_unique<OperationQueue>();
    for (int i = 0; i < 2; ++i) {
        // Each task records whether the destructor had already returned when its gate opened, then
        // reports its end through ended.
        queue->Add(std::async(std::launch::async, [&, i] {
            gates[i].opened.wait();
            sawDestroyed[i] = destroyed.load();
            ended[i].set_value();
        }));
    }

    // reset blocks inside the destructor while a task still runs; destroyed is set only once it
    // returns.
    std::thread destroyer([&] {
        queue.reset();
        destroyed = true;
    });

    const int first = oldestEndsFirst ? 0 : 1;
    const int second = 1 - first;
    // The first task's end is awaited before the second gate opens, so the destructor is sure to
    // meet one ended and one running task, the oldest or the newest depending on the row.
    gates[first].open.set_value();
    ended[first].get_future().wait();
    gates[second].open.set_value();
    destroyer.join();

    QVERIFY(destroyed);
    QVERIFY(!sawDestroyed[first]);
    QVERIFY2(!sawDestroyed[second], "the destructor returned while a task still ran");
    // The second task had finished by the time the destructor returned.
    QCOMPARE(ended[second].get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

void TestOperation::destructorOfFinishedQueueReturns()
{
    ReleaseLog log;
    ControlledTask a(1, log);
    std::promise<void> done;
    std::future<void> doneFuture = done.get_future();
    {
        OperationQueue queue;
        // Both entries end before the queue dies: the async task sets done, which the test awaits,
        // and a is finished.
        queue.Add(std::async(std::launch::async, [&done] { done.set_value(); }));
        queue.Add(a.Future());
        a.Finish();
        doneFuture.wait();
    }
    // The destructor returned and freed a. A queue with no entries must also return from its
    // destructor.
    QCOMPARE(log.Ids(), Ids{1});
    { OperationQueue empty; }
}

void TestOperation::waitForOperation()
{
    std::future<void> empty;
    // An empty future is accepted: the call returns without throwing and the future stays invalid.
    WaitForOperation(empty);
    QVERIFY(!empty.valid());

    Gate gate;
    std::atomic<bool> finished{false};
    std::future<void> f = std::async(std::launch::async, [&] {
        gate.opened.wait();
        finished = true;
    });
    // The task is blocked at the gate, so it is still running here.
    QVERIFY(IsStillRunning(f));
    // The gate is opened from another thread while WaitForOperation blocks this one.
    std::thread opener([&] { gate.open.set_value(); });
    WaitForOperation(f);
    opener.join();
    QVERIFY2(finished, "WaitForOperation returned before the task ended");
    // The wait consumes the future, leaving it invalid.
    QVERIFY(!f.valid());
    WaitForOperation(f); // a second call returns at once
    QVERIFY(!IsStillRunning(f));

    // A deferred task is run by the wait.
    bool ran = false;
    std::future<void> deferred = DeferredTask(nullptr, ran);
    // Waiting on a deferred future runs its lambda on this thread, which sets ran.
    WaitForOperation(deferred);
    QVERIFY(ran);
    QVERIFY(!deferred.valid());
}

void TestOperation::waitForOperationRethrows()
{
    // The task throws on its own thread; the exception is stored in the future.
    std::future<void> f = std::async(std::launch::async, [] { throw std::runtime_error("task failed"); });
    bool caught = false;
    try {
        WaitForOperation(f);
    } catch (const std::runtime_error& e) {
        // The exception reaches the caller unchanged, message included.
        caught = QString(e.what()) == "task failed";
    }
    QVERIFY(caught);
    // The future is consumed even though the wait threw, so the second call returns without
    // throwing.
    QVERIFY(!f.valid());
    WaitForOperation(f); // the exception is not thrown twice

    ReleaseLog log;
    ControlledTask task(1, log);
    std::future<void> g = task.Future();
    task.Fail();
    // A failed promise is rethrown the same way. After the wait, g is invalid and, the promise
    // being gone, its shared state is freed, logging 1.
    QVERIFY_EXCEPTION_THROWN(WaitForOperation(g), std::runtime_error);
    QVERIFY(!g.valid());
    QCOMPARE(log.Ids(), Ids{1});
}

// Adds from several threads at once; the destructor then waits for whatever still runs.
void TestOperation::concurrentAdds()
{
    // Four threads add 25 tasks each, 100 in all, calling Add at the same time on one queue.
    std::atomic<int> finished{0};
    {
        OperationQueue queue;
        std::vector<std::thread> adders;
        for (int t = 0; t < 4; ++t) {
            adders.emplace_back([&] {
                for (int i = 0; i < 25; ++i)
                    queue.Add(std::async(std::launch::async, [&finished] { ++finished; }));
            });
        }
        // The adders capture the queue by reference, so they are joined before it leaves scope.
        // The destructor then waits for whatever still runs, so each of the 100 increments has
        // happened when finished is read.
        for (std::thread& adder : adders)
            adder.join();
    }
    QCOMPARE(finished.load(), 100);
}

// Builds a main without a GUI application; the moc include provides the meta code for the Q_OBJECT
// class defined in this file.
QTEST_GUILESS_MAIN(TestOperation)
#include "tst_operation.moc"
