#pragma once

#include <atomic>
#include <memory>

// The name lookups made for one registry: by its tasks, and by the connections they build, which
// keep the scope of the thread that built them. A registry that shuts down aborts its scope:
// every lookup of it that waits ends at once and every later one gives up before it begins, while
// the lookups of any other registry, and of the rest of the process, go on.
class LookupScope
{
public:
    LookupScope() = default;
    LookupScope(const LookupScope&) = delete;
    LookupScope& operator=(const LookupScope&) = delete;

    // Any thread. For good.
    void Abort();
    bool IsAborted() const { return aborted.load(); }

    // The scope of the lookups the calling thread makes: the one an Enter on this thread has set,
    // or none (null).
    static std::shared_ptr<LookupScope> Current();

    // Makes scope the calling thread's while it lives.
    class Enter
    {
    public:
        explicit Enter(std::shared_ptr<LookupScope> scope);
        ~Enter();
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;

    private:
        std::shared_ptr<LookupScope> previous;
    };

private:
    std::atomic<bool> aborted{false};
};
