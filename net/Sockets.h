#pragma once

// Thin calls over the Linux socket interface, and a one-socket wait built on epoll.

bool InitSocketsLibrary();
void DeinitSocketsLibrary();
// The calling thread's errno.
int GetSocketError();
bool SetSocketNonBlocking(int fd, bool nonBlocking);
void CloseSocket(int fd);
bool SetExclusiveAddress(int fd);
int CreateSocket(bool tcp);
int Shutdown(int fd);

// Waits for events of one socket. Any thread; one object per waiting thread.
class SocketEventsWatcher
{
public:
    SocketEventsWatcher() = default;
    ~SocketEventsWatcher();
    SocketEventsWatcher(const SocketEventsWatcher&) = delete;
    SocketEventsWatcher& operator=(const SocketEventsWatcher&) = delete;

    bool InstallEvents(int fd, int events);
    // True only when exactly one event arrived within timeoutMs; events then holds its mask.
    // A signal that interrupts the wait resumes it with the time that is left.
    bool WaitForEvent(unsigned int timeoutMs, int& events);
    bool WaitForEvent(int& events);

private:
    int epollDescriptor = -1;
};
