#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

// Runs blocking name lookups (getaddrinfo, getnameinfo), which neither a time-out nor a shutdown
// can interrupt, on threads of their own, so that their callers wait a bounded time: until the
// answer, the time limit or an abort, whichever comes first. A lookup given up runs on to its end
// by itself and its answer is dropped. One lookup per key runs at a time: a caller that asks while
// one is under way waits for that one, so a name that never resolves holds one thread, not one
// for every poll that needs it. And at most kMaxRunning lookups run in the process at once, so
// that a flood of Managers announcing themselves from many addresses to a name server that never
// answers cannot pile up a thread for each: past that, a new lookup waits for one of them to end,
// within its caller's time limit.
class BoundedLookup
{
public:
    enum class Outcome { Answered, TimedOut, Aborted };

    // Twice the registry's admissions running at once, each of which may wait in one lookup of
    // its Manager's name: as many again are left for the polls of Managers pinned or found by
    // name and for lookups given up but still running, so a burst against a working name server
    // never meets the cap, while a silent one holds at most this many idle threads (a small
    // stack each) until its resolver gives up. Past it a new key's lookup waits for a free
    // place, an abort or its caller's time limit, whichever comes first.
    static constexpr std::size_t kMaxRunning = 128;

    // Any thread. Waits at most limit for the answer of lookup (or of the one already under way
    // for key), the wait for a free place under the cap included, and stores it in result. aborted is asked whenever the wait begins or wakes, under
    // the lookups' own mutex: it may only read atomics. lookup runs on a thread that may outlive
    // every object of the process: it must use nothing but its own copies and the C library.
    template <typename Result>
    static Outcome Run(const std::string& key, std::function<Result()> lookup, std::chrono::milliseconds limit,
                       const std::function<bool()>& aborted, Result& result);

    // Any thread: every waiter asks its abort test again. Called after what the test reads is set.
    static void WakeWaiters();

    // Lookups under way (given up or not) of one kind of result, for tests.
    template <typename Result>
    static std::size_t Running();
    // Lookup threads running in the process, of every kind of result, for tests.
    static std::size_t Threads();

private:
    template <typename Result>
    struct Pending
    {
        bool done = false; // guarded by Mutex()
        Result answer{};   // guarded by Mutex()
    };
    template <typename Result>
    using Table = std::unordered_map<std::string, std::shared_ptr<Pending<Result>>>;

    // Guarded by Mutex(). Never destroyed, nor is the mutex: a lookup given up may end while the
    // process is being torn down.
    template <typename Result>
    static Table<Result>& Lookups()
    {
        static auto* table = new Table<Result>();
        return *table;
    }
    static std::mutex& Mutex();
    static std::condition_variable& Changed();
    // Lookup threads running, of every kind of result; at most kMaxRunning. Guarded by Mutex().
    static std::size_t& ThreadCount();
    // Called with Mutex() held and fewer than kMaxRunning lookup threads running. Starts body
    // on a detached thread and counts it until body has ended; false when no thread could be had.
    static bool Detach(std::function<void()> body);
    // Called with Mutex() held, by a lookup thread as it ends.
    static void Ended();
};

template <typename Result>
BoundedLookup::Outcome BoundedLookup::Run(const std::string& key, std::function<Result()> lookup,
                                          std::chrono::milliseconds limit, const std::function<bool()>& aborted,
                                          Result& result)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(Mutex());
    if (aborted())
        return Outcome::Aborted;
    Table<Result>& table = Lookups<Result>();
    std::shared_ptr<Pending<Result>> pending;
    for (;;) {
        const auto underWay = table.find(key);
        if (underWay != table.end()) {
            pending = underWay->second;
            break;
        }
        if (ThreadCount() < kMaxRunning) {
            pending = std::make_shared<Pending<Result>>();
            auto body = [key, lookup = std::move(lookup), pending] {
                Result answer{};
                try {
                    answer = lookup();
                } catch (...) {
                    // No answer: the empty result.
                }
                std::lock_guard<std::mutex> done(Mutex());
                pending->answer = std::move(answer);
                pending->done = true;
                Table<Result>& lookups = Lookups<Result>();
                const auto entry = lookups.find(key);
                if (entry != lookups.end() && entry->second == pending)
                    lookups.erase(entry);
                Ended();
                Changed().notify_all();
            };
            // No thread to be had: as if no answer came in time.
            if (!Detach(std::move(body)))
                return Outcome::TimedOut;
            table.emplace(key, pending);
            break;
        }
        // Every place taken: wait until a lookup ends, or another caller starts this key's.
        const bool changed = Changed().wait_until(lock, deadline, [&] {
            return aborted() || ThreadCount() < kMaxRunning || table.count(key) != 0;
        });
        if (aborted())
            return Outcome::Aborted;
        if (!changed)
            return Outcome::TimedOut;
    }
    Changed().wait_until(lock, deadline, [&] { return pending->done || aborted(); });
    if (pending->done) {
        result = pending->answer;
        return Outcome::Answered;
    }
    return aborted() ? Outcome::Aborted : Outcome::TimedOut;
}

template <typename Result>
std::size_t BoundedLookup::Running()
{
    std::lock_guard<std::mutex> lock(Mutex());
    return Lookups<Result>().size();
}
