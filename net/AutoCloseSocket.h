#pragma once

#include <atomic>
#include <mutex>
#include <unordered_set>

struct sockaddr_in;

// Owner of one socket descriptor. Every live object is entered in a process-wide registry so
// that shutdown can stop every socket of the process at once (CloseAll).
// Objects are created and used on any thread; each object is used by one thread at a time.
class CAutoCloseSocket
{
public:
    CAutoCloseSocket();
    explicit CAutoCloseSocket(int descriptor);
    CAutoCloseSocket(CAutoCloseSocket&& other);
    ~CAutoCloseSocket();
    CAutoCloseSocket(const CAutoCloseSocket&) = delete;
    CAutoCloseSocket& operator=(const CAutoCloseSocket&) = delete;
    CAutoCloseSocket& operator=(CAutoCloseSocket&&) = delete;

    operator int() const { return descriptor; }
    bool IsOpen() const { return descriptor != -1; }
    void Close();
    bool OpenDefaultTcp();

    // GUI thread, at shutdown. Refuses new sockets from now on and shuts every registered socket
    // down, which wakes a receive or a wait blocked on it at once. The descriptors stay open:
    // each owner closes its own, so a number is never closed twice nor closed under another
    // thread's feet while it may be reused by an unrelated file.
    static void CloseAll();

    // A blocking TCP socket connected to address within timeoutMs, or an object holding -1.
    // A connection attempt that the system reports as failed (refused, unreachable) is a failure.
    static CAutoCloseSocket ConnectByAddress(const sockaddr_in* address, unsigned int timeoutMs);

    // Whether CloseAll has run; for tests and for callers that want to stop early.
    static bool IsOpeningAllowed();

private:
    // Changed only under s_socketsMutex; read without it by the owning thread.
    int descriptor = -1;
    // Set under s_socketsMutex once CloseAll has shut this descriptor down.
    bool shutDown = false;

    static std::unordered_set<CAutoCloseSocket*> s_sockets;
    static std::mutex s_socketsMutex;
    static std::atomic<bool> s_bOpeningAllowed;
};
