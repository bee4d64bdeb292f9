#pragma once

#include <deque>
#include <future>
#include <mutex>

// The futures of one-shot background tasks (std::async with std::launch::async). Releasing the
// future of such a task waits until its thread has ended, which is what the queue rests on:
// finished tasks are released from the front as new ones are added, and destruction awaits
// every task still running, oldest first. Exceptions stored by the tasks are discarded.
class OperationQueue
{
public:
    OperationQueue();
    // Waits, without time-out, for every task still running, in the order they were added.
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;
    OperationQueue(OperationQueue&&) = delete;
    OperationQueue& operator=(OperationQueue&&) = delete;

    // Any thread; never from a task tracked by this queue. Takes the future over (the caller's
    // becomes empty) after releasing the finished tasks at the front.
    void Add(std::future<void>&& operation);

private:
    // With operationsMutex held. Stops at the first task that still runs.
    void RemoveFinishedOperations();

    std::deque<std::future<void>> operations; // guarded by operationsMutex
    std::mutex operationsMutex;
};

// True when the future is valid, not ready and not deferred; never waits.
bool IsStillRunning(const std::future<void>& operation);
// Waits for the task, leaves the future empty and rethrows the task's exception, if any.
// Returns at once when the future is empty.
void WaitForOperation(std::future<void>& operation);
