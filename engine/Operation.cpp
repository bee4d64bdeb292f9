/*
 * Keeps the futures of background tasks in the order they were added. Releasing a std::async
 * future blocks until its thread ends, so the cleanup in Add stops at the first task still
 * running, and destruction waits for every task, oldest first.
 */
#include "engine/Operation.h"

#include <chrono>
#include <utility>

OperationQueue::OperationQueue() = default;

OperationQueue::~OperationQueue()
{
    std::lock_guard<std::mutex> lock(operationsMutex);
    while (!operations.empty())
        operations.pop_front(); // waits for a task that still runs
}

void OperationQueue::Add(std::future<void>&& operation)
{
    std::lock_guard<std::mutex> lock(operationsMutex);
    RemoveFinishedOperations();
    operations.push_back(std::move(operation));
}

void OperationQueue::RemoveFinishedOperations()
{
    while (!operations.empty() && !IsStillRunning(operations.front()))
        operations.pop_front(); // ended, empty or deferred: does not block
}

bool IsStillRunning(const std::future<void>& operation)
{
    // A zero wait never blocks; a deferred task reports deferred rather than timeout, so it does
    // not count as running.
    return operation.valid()
        && operation.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

void WaitForOperation(std::future<void>& operation)
{
    if (operation.valid())
        operation.get();
}
