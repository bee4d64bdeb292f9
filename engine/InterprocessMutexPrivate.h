#pragma once

#include <sys/types.h>

// A machine-wide lock made of one System V semaphore (value 1 free, 0 held) whose key is derived
// from a wide name, so that every process using the same name, the Manager included, meets the
// same semaphore. The object only refers to the semaphore: destroying it leaves the semaphore in
// the system, and no process ever removes it.
// Used from the local-search task's thread; one object per Open or Close.
class InterprocessMutexPrivate
{
public:
    enum class LockResult
    {
        Locked,   // held; release with unlock()
        TimedOut, // another process kept it held for the whole wait; do not unlock
        Failed    // no semaphore, or the system refused the operation; do not unlock
    };

    // Obtains the semaphore of that zero-terminated name, creating it with the value 1 when it
    // does not exist. semId stays -1 when that fails.
    explicit InterprocessMutexPrivate(const wchar_t* name);
    InterprocessMutexPrivate(const InterprocessMutexPrivate&) = delete;
    InterprocessMutexPrivate& operator=(const InterprocessMutexPrivate&) = delete;

    // Takes the semaphore, waiting at most timeoutMs while another process holds it. An
    // interrupted wait goes on for the time that is left. SEM_UNDO gives the semaphore back when
    // this process ends while holding it.
    LockResult lock(int timeoutMs);
    // Releases the semaphore; only after a lock() that returned Locked.
    void unlock();

    int SemaphoreId() const { return semId; }

    // The System V key of a name: MurmurHash64A (seed 0xc70f6907) over the characters as 32-bit
    // little-endian codes, low 32 bits. This is what std::hash<std::wstring> gives with the GCC
    // standard library on 64-bit Linux, computed here so that it does not depend on the library.
    static key_t KeyForName(const wchar_t* name);

private:
    int semId = -1;
};

// Holds an InterprocessMutexPrivate from a successful lock() to the end of its scope, and never
// unlocks one that it did not lock.
class InterprocessLockGuard
{
public:
    InterprocessLockGuard(InterprocessMutexPrivate& mutex, int timeoutMs)
        : mutex(mutex), result(mutex.lock(timeoutMs))
    {
    }
    ~InterprocessLockGuard()
    {
        if (result == InterprocessMutexPrivate::LockResult::Locked)
            mutex.unlock();
    }
    InterprocessLockGuard(const InterprocessLockGuard&) = delete;
    InterprocessLockGuard& operator=(const InterprocessLockGuard&) = delete;

    InterprocessMutexPrivate::LockResult Result() const { return result; }

private:
    InterprocessMutexPrivate& mutex;
    InterprocessMutexPrivate::LockResult result;
};
