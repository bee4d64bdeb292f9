/*
 * Turns SIGTERM and SIGINT into the Qt signal Terminated through a self-pipe: the handler writes
 * one byte into a socket pair, a notifier on the other end wakes the event loop, and OnNotified
 * drains it and emits. The pair is process-wide, so Install runs once, before any signal is
 * expected.
 */
#include "standin/StandinSignalWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written by the handler, read by the event loop.
int g_pipe[2] = {-1, -1};

extern "C" void OnSignal(int)
{
    // The handler's write may change errno under the interrupted code, so it is restored.
    const int saved = errno;
    const char byte = 1;
    // The socket is non-blocking: when the buffer is full, the byte is dropped rather than
    // stalling the handler.
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

StandinSignalWatcher::StandinSignalWatcher(QObject* parent)
    : QObject(parent)
{
}

StandinSignalWatcher::~StandinSignalWatcher()
{
    if (g_pipe[0] < 0)
        return;
    // Default handling comes back before the descriptors close, so a late signal never writes to a
    // closed pipe.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    delete m_notifier;
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

bool StandinSignalWatcher::Install(QString* error)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StandinSignalWatcher::OnNotified);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

void StandinSignalWatcher::OnNotified()
{
    char buffer[64];
    // Reads until the non-blocking socket is empty, so several signals in a row give one
    // Terminated.
    while (read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
    emit Terminated();
}
