/*
 * Thin POSIX wrappers for socket set-up, plus SocketEventsWatcher, which owns one epoll descriptor
 * watching one socket. InstallEvents must succeed before either WaitForEvent, which otherwise
 * returns false at once. InitSocketsLibrary and DeinitSocketsLibrary do nothing here, and
 * GetSocketError is plain errno.
 */
#include "net/Sockets.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

bool InitSocketsLibrary()
{
    return true;
}

void DeinitSocketsLibrary()
{
}

int GetSocketError()
{
    return errno;
}

bool SetSocketNonBlocking(int fd, bool nonBlocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1)
        return false;
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, wanted) != -1;
}

void CloseSocket(int fd)
{
    close(fd);
}

bool SetExclusiveAddress(int fd)
{
    // Both reuse options are cleared; the first failing call decides the result.
    const int off = 0;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &off, sizeof(off)) != 0)
        return false;
    return setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &off, sizeof(off)) == 0;
}

int CreateSocket(bool tcp)
{
    // Unlike the other socket opens here, this one sets no SOCK_CLOEXEC.
    return socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
}

int Shutdown(int fd)
{
    // Stops both directions, which wakes a thread blocked on the socket without closing the
    // number.
    return shutdown(fd, SHUT_RDWR);
}

SocketEventsWatcher::~SocketEventsWatcher()
{
    if (epollDescriptor != -1)
        close(epollDescriptor);
}

bool SocketEventsWatcher::InstallEvents(int fd, int events)
{
    const int epfd = epoll_create1(EPOLL_CLOEXEC);
    if (epfd == -1)
        return false;
    epoll_event ev{};
    ev.events = static_cast<uint32_t>(events);
    ev.data.u64 = 0;
    if (epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        close(epfd);
        return false;
    }
    // The old instance is replaced only once the new one watches fd, so a failure keeps the
    // earlier watch.
    if (epollDescriptor != -1)
        close(epollDescriptor);
    epollDescriptor = epfd;
    return true;
}

bool SocketEventsWatcher::WaitForEvent(unsigned int timeoutMs, int& events)
{
    if (epollDescriptor == -1)
        return false;
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a retry after EINTR waits only the time left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // epoll_wait takes an int; a time-out beyond INT_MAX ms is waited in pieces.
        const int slice = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        epoll_event ev{};
        const int n = epoll_wait(epollDescriptor, &ev, 1, slice);
        if (n == 1) {
            events = static_cast<int>(ev.events);
            return true;
        }
        const bool interrupted = n == -1 && errno == EINTR && left > 0;
        // A slice that ran out while more than INT_MAX ms remained loops on: 3,000,000,000 ms
        // waits 2,147,483,647 ms, then the rest. A time-out of 0 polls once.
        const bool sliceEnded = n == 0 && left > INT_MAX;
        if (interrupted || sliceEnded)
            continue;
        return false;
    }
}

bool SocketEventsWatcher::WaitForEvent(int& events)
{
    if (epollDescriptor == -1)
        return false;
    for (;;) {
        epoll_event ev{};
        // No limit; only signals retry. events may hold EPOLLERR or EPOLLHUP, which epoll reports
        // unasked.
        const int n = epoll_wait(epollDescriptor, &ev, 1, -1);
        if (n == 1) {
            events = static_cast<int>(ev.events);
            return true;
        }
        if (n == -1 && errno == EINTR)
            continue;
        return false;
    }
}
