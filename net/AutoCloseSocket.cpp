#include "net/AutoCloseSocket.h"

#include "net/Sockets.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <utility>

std::unordered_set<CAutoCloseSocket*> CAutoCloseSocket::s_sockets;
std::mutex CAutoCloseSocket::s_socketsMutex;
std::atomic<bool> CAutoCloseSocket::s_bOpeningAllowed{true};

CAutoCloseSocket::CAutoCloseSocket()
{
    std::lock_guard<std::mutex> lock(s_socketsMutex);
    s_sockets.insert(this);
}

CAutoCloseSocket::CAutoCloseSocket(int descriptor)
    : descriptor(descriptor)
{
    std::lock_guard<std::mutex> lock(s_socketsMutex);
    s_sockets.insert(this);
    // Adopted after shutdown began (an accepted call-back read late): stopped like the rest.
    if (!s_bOpeningAllowed.load() && descriptor != -1) {
        Shutdown(descriptor);
        shutDown = true;
    }
}

CAutoCloseSocket::CAutoCloseSocket(CAutoCloseSocket&& other)
{
    std::lock_guard<std::mutex> lock(s_socketsMutex);
    descriptor = std::exchange(other.descriptor, -1);
    shutDown = std::exchange(other.shutDown, false);
    s_sockets.insert(this);
}

CAutoCloseSocket::~CAutoCloseSocket()
{
    std::lock_guard<std::mutex> lock(s_socketsMutex);
    if (descriptor != -1)
        CloseSocket(std::exchange(descriptor, -1));
    s_sockets.erase(this);
}

void CAutoCloseSocket::Close()
{
    // Under the registry mutex, so CloseAll never shuts down a number that is being closed.
    std::lock_guard<std::mutex> lock(s_socketsMutex);
    if (descriptor != -1)
        CloseSocket(std::exchange(descriptor, -1));
    shutDown = false;
}

bool CAutoCloseSocket::OpenDefaultTcp()
{
    if (IsOpen())
        return false;
    std::lock_guard<std::mutex> lock(s_socketsMutex);
    // Checked under the mutex: a socket opened here is either seen by CloseAll or refused.
    if (!s_bOpeningAllowed.load())
        return false;
    descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return descriptor != -1;
}

void CAutoCloseSocket::CloseAll()
{
    std::lock_guard<std::mutex> lock(s_socketsMutex);
    s_bOpeningAllowed.store(false);
    for (CAutoCloseSocket* socket : s_sockets) {
        if (socket->descriptor != -1 && !socket->shutDown) {
            Shutdown(socket->descriptor);
            socket->shutDown = true;
        }
    }
}

bool CAutoCloseSocket::IsOpeningAllowed()
{
    return s_bOpeningAllowed.load();
}

CAutoCloseSocket CAutoCloseSocket::ConnectByAddress(const sockaddr_in* address, unsigned int timeoutMs)
{
    CAutoCloseSocket result;
    CAutoCloseSocket attempt;
    if (!attempt.OpenDefaultTcp())
        return result;
    if (!SetSocketNonBlocking(attempt, true))
        return result;
    SocketEventsWatcher watcher;
    if (!watcher.InstallEvents(attempt, EPOLLOUT | EPOLLHUP))
        return result;
    if (connect(attempt, reinterpret_cast<const sockaddr*>(address), sizeof(sockaddr_in)) != 0
        && errno != EINPROGRESS && errno != EINTR)
        return result;
    int events = 0;
    if (!watcher.WaitForEvent(timeoutMs, events))
        return result;
    if (!(events & EPOLLOUT) || (events & (EPOLLERR | EPOLLHUP)))
        return result;
    // CloseAll may have run between the open and the connect; a socket it shut down is no
    // connection, whatever the kernel made of the attempt.
    if (!s_bOpeningAllowed.load())
        return result;
    // Writable is also how a failed attempt is reported: the pending error tells them apart.
    int pending = 0;
    socklen_t length = sizeof(pending);
    if (getsockopt(attempt, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0)
        return result;
    if (!SetSocketNonBlocking(attempt, false))
        return result;
    return CAutoCloseSocket(std::move(attempt));
}
