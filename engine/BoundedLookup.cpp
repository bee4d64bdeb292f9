#include "engine/BoundedLookup.h"

#include <thread>

std::mutex& BoundedLookup::Mutex()
{
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::condition_variable& BoundedLookup::Changed()
{
    static auto* changed = new std::condition_variable();
    return *changed;
}

void BoundedLookup::WakeWaiters()
{
    // Under the mutex: a waiter between its test and its wait cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(Mutex());
    Changed().notify_all();
}

std::size_t& BoundedLookup::ThreadCount()
{
    static std::size_t count = 0;
    return count;
}

std::size_t BoundedLookup::Threads()
{
    std::lock_guard<std::mutex> lock(Mutex());
    return ThreadCount();
}

bool BoundedLookup::Detach(std::function<void()> body)
{
    try {
        std::thread(std::move(body)).detach();
    } catch (...) {
        return false;
    }
    // Counted before the thread can end: it needs the mutex the caller holds.
    ++ThreadCount();
    return true;
}

void BoundedLookup::Ended()
{
    --ThreadCount();
}
