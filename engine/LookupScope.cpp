/*
 * Keeps each thread's current scope in a thread-local pointer that Enter swaps in and restores on
 * destruction, so nested Enters unwind in order.
 */
#include "engine/LookupScope.h"

#include "engine/BoundedLookup.h"

#include <utility>

namespace {

thread_local std::shared_ptr<LookupScope> t_currentScope;

} // namespace

void LookupScope::Abort()
{
    aborted.store(true);
    BoundedLookup::WakeWaiters();
}

std::shared_ptr<LookupScope> LookupScope::Current()
{
    return t_currentScope;
}

LookupScope::Enter::Enter(std::shared_ptr<LookupScope> scope)
    : previous(std::exchange(t_currentScope, std::move(scope)))
{
}

LookupScope::Enter::~Enter()
{
    t_currentScope = std::move(previous);
}
