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
// for every poll that needs it.
class BoundedLookup
{
public:
    enum class Outcome { Answered, TimedOut, Aborted };

    // Any thread. Waits at most limit for the answer of lookup (or of the one already under way
    // for key) and stores it in result. aborted is asked whenever the wait begins or wakes, under
    // the lookups' own mutex: it may only read atomics. lookup runs on a thread that may outlive
    // every object of the process: it must use nothing but its own copies and the C library.
    template <typename Result>
    static Outcome Run(const std::string& key, std::function<Result()> lookup, std::chrono::milliseconds limit,
                       const std::function<bool()>& aborted, Result& result);

    // Any thread: every waiter asks its abort test again. Called after what the test reads is set.
    static void WakeWaiters();

    // Lookups under way (given up or not), for tests.
    template <typename Result>
    static std::size_t Running();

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
    // Starts body on a detached thread; false when no thread could be had.
    static bool Detach(std::function<void()> body);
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
    const auto underWay = table.find(key);
    if (underWay != table.end()) {
        pending = underWay->second;
    } else {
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
            Changed().notify_all();
        };
        // No thread to be had: as if no answer came in time.
        if (!Detach(std::move(body)))
            return Outcome::TimedOut;
        table.emplace(key, pending);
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
