/*
 * Hashes a wide name into a System V key, then creates or opens a set of one semaphore under that
 * key; lock and unlock move that semaphore between 1 and 0 with SEM_UNDO. The constructor must
 * succeed first: when it leaves semId at -1, lock reports Failed and unlock does nothing.
 */
#include "engine/InterprocessMutexPrivate.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <time.h>

namespace {

uint64_t MurmurHash64A(const unsigned char* bytes, uint64_t n, uint64_t seed)
{
    const uint64_t m = 0xc6a4a7935bd1e995ULL;
    const int r = 47;
    // Reads count bytes little-endian whatever the host order: bytes 01 02 give 0x0201.
    auto load = [](const unsigned char* p, uint64_t count) {
        uint64_t value = 0;
        for (uint64_t i = count; i > 0; --i)
            value = (value << 8) | p[i - 1];
        return value;
    };

    uint64_t h = seed ^ (n * m);
    const uint64_t whole = n / 8;
    for (uint64_t i = 0; i < whole; ++i) {
        uint64_t k = load(bytes + 8 * i, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    // The 1 to 7 bytes left over are mixed in once, as one little-endian number.
    if (n % 8 != 0) {
        h ^= load(bytes + 8 * whole, n % 8);
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

} // namespace

key_t InterprocessMutexPrivate::KeyForName(const wchar_t* name)
{
    std::basic_string<unsigned char> bytes;
    // Each character becomes four bytes, lowest first: "ab" gives 61 00 00 00 62 00 00 00.
    for (const wchar_t* p = name; *p != L'\0'; ++p) {
        const uint32_t code = static_cast<uint32_t>(*p);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<unsigned char>(code >> shift));
    }
    const uint64_t h = MurmurHash64A(bytes.data(), bytes.size(), 0xc70f6907ULL);
    return static_cast<key_t>(static_cast<uint32_t>(h));
}

InterprocessMutexPrivate::InterprocessMutexPrivate(const wchar_t* name)
{
    const key_t key = KeyForName(name);
    // IPC_EXCL singles out the creator, so only a new set is given the value 1 and a value another
    // process holds is never reset.
    semId = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (semId != -1) {
        semctl(semId, 0, SETVAL, 1);
        return;
    }
    // When another process created the set in between, it is opened as it is; any other error
    // leaves semId at -1.
    if (errno == EEXIST)
        semId = semget(key, 1, IPC_CREAT | 0666);
}

InterprocessMutexPrivate::LockResult InterprocessMutexPrivate::lock(int timeoutMs)
{
    if (semId == -1)
        return LockResult::Failed;
    using Clock = std::chrono::steady_clock;
    // A zero or negative time-out puts the deadline at now, so the semaphore is tried once with a
    // zero wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        const long long ns = left.count() > 0 ? left.count() : 0;
        timespec wait;
        wait.tv_sec = static_cast<time_t>(ns / 1000000000LL);
        wait.tv_nsec = static_cast<long>(ns % 1000000000LL);
        sembuf op;
        op.sem_num = 0;
        op.sem_op = -1;
        op.sem_flg = SEM_UNDO;
        if (semtimedop(semId, &op, 1, &wait) == 0)
            return LockResult::Locked;
        if (errno == EAGAIN)
            return LockResult::TimedOut;
        // EINTR loops, and the wait left is worked out again from the same deadline.
        if (errno != EINTR)
            return LockResult::Failed;
    }
}

void InterprocessMutexPrivate::unlock()
{
    if (semId == -1)
        return;
    sembuf op;
    op.sem_num = 0;
    op.sem_op = 1;
    op.sem_flg = SEM_UNDO;
    // Retried only while a signal interrupts it; any other failure is dropped.
    while (semop(semId, &op, 1) == -1 && errno == EINTR) {
    }
}
