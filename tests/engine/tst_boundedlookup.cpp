// Lookups that no time-out can interrupt, run so that their callers wait a bounded time. The
// lookups here are stand-ins that block until the test lets them go.

#include "engine/BoundedLookup.h"
#include "engine/LookupScope.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Outcome = BoundedLookup::Outcome;

namespace {

// A lookup that blocks until Open (or ten seconds, so that a failing test cannot hang the run),
// then answers; counts how often it was started. Shared with the lookup threads, which may
// outlive the test function.
class BlockedLookup
{
public:
    static std::shared_ptr<BlockedLookup> Make(int answer) { return std::make_shared<BlockedLookup>(answer); }
    explicit BlockedLookup(int answer) : answer(answer) {}

    std::function<int()> Function(const std::shared_ptr<BlockedLookup>& self) const
    {
        return [self] {
            ++self->started;
            std::unique_lock<std::mutex> lock(self->mutex);
            self->changed.wait_for(lock, 10s, [&] { return self->open; });
            return self->answer;
        };
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }

    std::atomic<int> started{0};

private:
    const int answer;
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
};

const std::function<bool()> kNeverAborted = [] { return false; };

Outcome Run(const std::string& key, std::function<int()> lookup, std::chrono::milliseconds limit,
            const LookupScope* scope, int& result)
{
    return BoundedLookup::Run<int>(key, std::move(lookup), limit, [scope] { return scope && scope->IsAborted(); },
                                   result);
}

} // namespace

class TestBoundedLookup : public QObject
{
    Q_OBJECT

private slots:
    void quickAnswer()
    {
        int result = 0;
        QCOMPARE(BoundedLookup::Run<int>("quick", [] { return 42; }, 5s, kNeverAborted, result), Outcome::Answered);
        QCOMPARE(result, 42);
        QTRY_COMPARE(BoundedLookup::Running<int>(), std::size_t(0));
    }

    // A lookup that does not answer in time is given up by its callers, runs on by itself, and
    // is not started twice while it runs.
    void slowLookupIsGivenUpAndRunsOnAlone()
    {
        auto blocked = BlockedLookup::Make(7);
        int result = 0;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(BoundedLookup::Run<int>("slow", blocked->Function(blocked), 200ms, kNeverAborted, result),
                 Outcome::TimedOut);
        QVERIFY2(clock.elapsed() >= 190, qPrintable(QString::number(clock.elapsed())));
        // The next poll asks again while it still runs: it waits for the same one.
        QCOMPARE(BoundedLookup::Run<int>("slow", blocked->Function(blocked), 100ms, kNeverAborted, result),
                 Outcome::TimedOut);
        QCOMPARE(blocked->started.load(), 1);
        QCOMPARE(BoundedLookup::Running<int>(), std::size_t(1));
        // A caller that waits long enough gets its answer.
        auto waiting = std::async(std::launch::async, [&] {
            int answer = 0;
            return std::make_pair(BoundedLookup::Run<int>("slow", blocked->Function(blocked), 10s, kNeverAborted, answer),
                                  answer);
        });
        blocked->Open();
        QCOMPARE(waiting.wait_for(5s), std::future_status::ready);
        // It joined the lookup under way, or came after its end and asked again: answered either way.
        QCOMPARE(waiting.get(), std::make_pair(Outcome::Answered, 7));
        // Ended: the next caller starts a lookup of its own.
        QTRY_COMPARE(BoundedLookup::Running<int>(), std::size_t(0));
        QCOMPARE(BoundedLookup::Run<int>("slow", [] { return 8; }, 5s, kNeverAborted, result), Outcome::Answered);
        QCOMPARE(result, 8);
    }

    // An abort ends the waits of its scope at once and for good; a caller of another scope
    // waiting for the same lookup still gets its answer.
    void abortEndsItsScopeOnly()
    {
        auto blocked = BlockedLookup::Make(5);
        LookupScope shuttingDown;
        LookupScope other;
        auto aborted = std::async(std::launch::async, [&] {
            int answer = 0;
            return Run("shared", blocked->Function(blocked), 60s, &shuttingDown, answer);
        });
        auto answered = std::async(std::launch::async, [&] {
            int answer = 0;
            const Outcome outcome = Run("shared", blocked->Function(blocked), 60s, &other, answer);
            return std::make_pair(outcome, answer);
        });
        QTRY_COMPARE(blocked->started.load(), 1);
        shuttingDown.Abort();
        QCOMPARE(aborted.wait_for(5s), std::future_status::ready);
        QCOMPARE(aborted.get(), Outcome::Aborted);
        QCOMPARE(answered.wait_for(200ms), std::future_status::timeout);

        // Later lookups of the aborted scope never begin.
        std::atomic<int> started{0};
        int result = 0;
        QCOMPARE(Run("other key", [&started] { return ++started; }, 5s, &shuttingDown, result), Outcome::Aborted);
        QCOMPARE(started.load(), 0);

        blocked->Open();
        QCOMPARE(answered.wait_for(5s), std::future_status::ready);
        QCOMPARE(answered.get(), std::make_pair(Outcome::Answered, 5));
        QCOMPARE(Run("other key", [] { return 3; }, 5s, &other, result), Outcome::Answered);
        QCOMPARE(result, 3);
    }

    // Callers of one key from many threads, again and again: never two lookups of it at once,
    // and every caller gets the answer. Another key does not wait for it.
    void oneLookupPerKeyAtATime()
    {
        struct Counts
        {
            std::atomic<int> running{0};
            std::atomic<int> most{0};
            std::atomic<int> started{0};
        };
        auto counts = std::make_shared<Counts>();
        const std::function<int()> lookup = [counts] {
            const int now = ++counts->running;
            int most = counts->most.load();
            while (now > most && !counts->most.compare_exchange_weak(most, now)) {
            }
            ++counts->started;
            std::this_thread::sleep_for(1ms);
            --counts->running;
            return 11;
        };
        std::vector<std::future<int>> callers;
        for (int i = 0; i < 8; ++i) {
            callers.push_back(std::async(std::launch::async, [&lookup] {
                int answered = 0;
                for (int round = 0; round < 20; ++round) {
                    int answer = 0;
                    if (BoundedLookup::Run<int>("many", lookup, 10s, kNeverAborted, answer) == Outcome::Answered
                        && answer == 11)
                        ++answered;
                }
                return answered;
            }));
        }
        int result = 0;
        QCOMPARE(BoundedLookup::Run<int>("free", [] { return 1; }, 5s, kNeverAborted, result), Outcome::Answered);
        for (auto& caller : callers) {
            QCOMPARE(caller.wait_for(10s), std::future_status::ready);
            QCOMPARE(caller.get(), 20);
        }
        // How many lookups the callers shared depends on the timing; that two never ran at once
        // does not.
        QCOMPARE(counts->most.load(), 1);
        QVERIFY(counts->started.load() >= 1);
    }

    // A name server that never answers and Managers announcing from ever new addresses: the
    // lookups given up pile up to the cap only. Past it the lookup of a new key, of any kind of
    // result, waits for a place within its caller's limit: it fails only when none comes free in
    // time or its scope is aborted, and starts as soon as one does, once for all its callers.
    void runningLookupsAreCapped()
    {
        QTRY_COMPARE(BoundedLookup::Threads(), std::size_t(0));
        auto gate = BlockedLookup::Make(1);
        auto last = BlockedLookup::Make(1);
        int result = 0;
        for (std::size_t i = 0; i + 1 < BoundedLookup::kMaxRunning; ++i) {
            QCOMPARE(BoundedLookup::Run<int>("flood " + std::to_string(i), gate->Function(gate), 0ms, kNeverAborted,
                                             result),
                     Outcome::TimedOut);
        }
        QCOMPARE(Run("flood last", last->Function(last), 0ms, nullptr, result), Outcome::TimedOut);
        QCOMPARE(BoundedLookup::Threads(), BoundedLookup::kMaxRunning);
        QTRY_COMPARE(gate->started.load() + last->started.load(), int(BoundedLookup::kMaxRunning));

        // No place comes free in time: the caller waits its whole limit, and its lookup never begins.
        auto past = BlockedLookup::Make(2);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(BoundedLookup::Run<int>("one more", past->Function(past), 300ms, kNeverAborted, result),
                 Outcome::TimedOut);
        QVERIFY2(clock.elapsed() >= 290, qPrintable(QString::number(clock.elapsed())));
        std::string name;
        QCOMPARE(BoundedLookup::Run<std::string>("another kind", [] { return std::string("name"); }, 100ms,
                                                 kNeverAborted, name),
                 Outcome::TimedOut);
        // An abort ends the wait for a place at once.
        LookupScope shuttingDown;
        auto aborted = std::async(std::launch::async, [&] {
            int answer = 0;
            return Run("aborted", past->Function(past), 60s, &shuttingDown, answer);
        });
        QCOMPARE(aborted.wait_for(200ms), std::future_status::timeout);
        shuttingDown.Abort();
        QCOMPARE(aborted.wait_for(5s), std::future_status::ready);
        QCOMPARE(aborted.get(), Outcome::Aborted);

        // Two callers of one key and one of another kind wait; one place comes free: one of the
        // two lookups starts in it, the other as soon as that ends, and the key's callers share
        // theirs.
        auto waitingCaller = [past] {
            return std::async(std::launch::async, [past] {
                int answer = 0;
                const Outcome outcome = BoundedLookup::Run<int>("one more", past->Function(past), 60s, kNeverAborted,
                                                                answer);
                return std::make_pair(outcome, answer);
            });
        };
        auto first = waitingCaller();
        auto second = waitingCaller();
        auto otherKind = std::async(std::launch::async, [] {
            std::string answer;
            const Outcome outcome = BoundedLookup::Run<std::string>(
                "another kind", [] { return std::string("name"); }, 60s, kNeverAborted, answer);
            return std::make_pair(outcome, answer);
        });
        QCOMPARE(first.wait_for(200ms), std::future_status::timeout);
        QCOMPARE(past->started.load(), 0);
        last->Open();
        QTRY_COMPARE(past->started.load(), 1);
        past->Open();
        QCOMPARE(first.wait_for(5s), std::future_status::ready);
        QCOMPARE(second.wait_for(5s), std::future_status::ready);
        QCOMPARE(otherKind.wait_for(5s), std::future_status::ready);
        QCOMPARE(first.get(), std::make_pair(Outcome::Answered, 2));
        QCOMPARE(second.get(), std::make_pair(Outcome::Answered, 2));
        QCOMPARE(otherKind.get(), std::make_pair(Outcome::Answered, std::string("name")));
        QCOMPARE(past->started.load(), 1);
        QCOMPARE(BoundedLookup::Threads(), BoundedLookup::kMaxRunning - 1);

        gate->Open();
        QTRY_COMPARE(BoundedLookup::Threads(), std::size_t(0));
        QCOMPARE(BoundedLookup::Run<int>("one more", [] { return 3; }, 5s, kNeverAborted, result), Outcome::Answered);
        QCOMPARE(result, 3);
    }
};

QTEST_GUILESS_MAIN(TestBoundedLookup)
#include "tst_boundedlookup.moc"
