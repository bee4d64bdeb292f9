// CloseAll is process-wide and cannot be undone, so it has a test program of its own.
#include "net/AutoCloseSocket.h"
#include "net/Sockets.h"
#include "tests/support/LoopbackListener.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

using test_support::LoopbackListener;

namespace {

// Raised by the socket() override below on every call from any thread, so it is atomic;
// refusesNewSockets reads it before and after the refused opens.
std::atomic<int> g_socketCalls{0};

} // namespace

// Counts every socket the process creates, to show that a refused open creates none.
extern "C" int socket(int domain, int type, int protocol)
{
    g_socketCalls.fetch_add(1);
    // Goes straight to the system call, so the override creates the descriptor itself instead of
    // calling socket() again and recursing.
    return static_cast<int>(syscall(SYS_socket, domain, type, protocol));
}

namespace {

// Waits (bounded) until the thread sleeps in the kernel, i.e. is blocked in its call.
bool WaitUntilSleeping(pid_t tid)
{
    // The state letter follows the parenthesised command name; searching for the last ')' still
    // finds it when the name itself holds one.
    const QString path = QStringLiteral("/proc/self/task/%1/stat").arg(tid);
    // 400 tries of 5 ms bound the wait to about two seconds.
    for (int i = 0; i < 400; ++i) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray stat = file.readAll();
            const int end = stat.lastIndexOf(')');
            // end + 2 skips ") " to the state letter; the bound check stops a short read from
            // indexing past the end.
            if (end != -1 && end + 2 < stat.size() && stat.at(end + 2) == 'S')
                return true;
        }
        QThread::msleep(5);
    }
    return false;
}

// A client socket connected to listener with raw calls, adopted by a CAutoCloseSocket.
int RawConnect(const LoopbackListener& listener)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = listener.Address();
    // On a failed connect the descriptor is closed and -1 returned; a failed socket() also gives
    // -1, which the callers catch with IsOpen.
    if (fd != -1 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SetReceiveTimeout(int fd, int seconds)
{
    // The callers use 20 s, far above the 2000 ms checked after CloseAll, so a recv that returns
    // in time was woken, not timed out.
    timeval value{seconds, 0};
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)) == 0;
}

struct BlockedCall
{
    // Written by the worker thread and polled by the test thread; 0 means the worker has not
    // started yet.
    std::atomic<pid_t> tid{0};
    std::future<long> result;
};

} // namespace

class TestCloseAll : public QObject
{
    Q_OBJECT

private slots:
    void wakesEveryBlockedThreadAtOnce();
    void refusesNewSockets();
};

void TestCloseAll::wakesEveryBlockedThreadAtOnce()
{
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    CAutoCloseSocket receiving(RawConnect(listener));
    CAutoCloseSocket waiting(RawConnect(listener));
    QVERIFY(receiving.IsOpen());
    QVERIFY(waiting.IsOpen());
    // The peers stay open and send nothing, so the recv and the event wait below block until
    // CloseAll.
    CAutoCloseSocket peerOfReceiving(listener.Accept(2000));
    CAutoCloseSocket peerOfWaiting(listener.Accept(2000));
    QVERIFY(peerOfReceiving.IsOpen());
    QVERIFY(peerOfWaiting.IsOpen());
    QVERIFY(SetReceiveTimeout(receiving, 20));

    // A listener whose one-place queue is full: a connect to it waits for its whole time-out.
    LoopbackListener full(0);
    const sockaddr_in fullAddress = full.Address();
    // This first connect fills the backlog of 0, so the connect in the third thread stays pending.
    CAutoCloseSocket queued = CAutoCloseSocket::ConnectByAddress(&fullAddress, 2000);
    QVERIFY(queued.IsOpen());

    BlockedCall receive, wait, connectCall;
    receive.result = std::async(std::launch::async, [&] {
        receive.tid = gettid();
        char byte = 0;
        return static_cast<long>(recv(receiving, &byte, 1, 0));
    });
    wait.result = std::async(std::launch::async, [&] {
        wait.tid = gettid();
        SocketEventsWatcher watcher;
        int events = 0;
        if (!watcher.InstallEvents(waiting, EPOLLIN) || !watcher.WaitForEvent(20000, events))
            return -1L;
        return static_cast<long>(events);
    });
    connectCall.result = std::async(std::launch::async, [&] {
        connectCall.tid = gettid();
        CAutoCloseSocket socket = CAutoCloseSocket::ConnectByAddress(&fullAddress, 20000);
        return static_cast<long>(socket.IsOpen());
    });
    // Every thread must already sleep in its call; one that entered its call only after CloseAll
    // would not show that blocked calls are woken.
    for (BlockedCall* call : {&receive, &wait, &connectCall}) {
        QTRY_VERIFY_WITH_TIMEOUT(call->tid.load() != 0, 2000);
        QVERIFY(WaitUntilSleeping(call->tid));
    }

    QElapsedTimer timer;
    timer.start();
    CAutoCloseSocket::CloseAll();
    for (BlockedCall* call : {&receive, &wait, &connectCall})
        QVERIFY2(call->result.wait_for(std::chrono::seconds(3)) == std::future_status::ready,
                 "a blocked thread was not woken by CloseAll");
    // Under 2000 ms against 20 s time-outs, so all three calls ended through CloseAll and not
    // through their own time-outs.
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    // recv reports end of stream (0) rather than an error once woken.
    QCOMPARE(receive.result.get(), 0L);
    const long events = wait.result.get();
    QVERIFY(events != -1);
    QVERIFY(events & (EPOLLIN | EPOLLHUP));
    QCOMPARE(connectCall.result.get(), 0L);

    // The owners still hold their descriptors and close each exactly once.
    QVERIFY(receiving.IsOpen());
    const int fd = receiving;
    // The descriptor is still valid after CloseAll, so CloseAll woke the calls without closing it.
    QVERIFY(fcntl(fd, F_GETFD) != -1);
    receiving.Close();
    QVERIFY(fcntl(fd, F_GETFD) == -1);
}

void TestCloseAll::refusesNewSockets()
{
    // Called again so the refusal holds even when this test runs alone.
    CAutoCloseSocket::CloseAll();
    QVERIFY(!CAutoCloseSocket::IsOpeningAllowed());
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    const sockaddr_in address = listener.Address();

    // Read after the listener exists, so the listener's own socket is not counted.
    const int callsBefore = g_socketCalls.load();
    QElapsedTimer timer;
    timer.start();
    CAutoCloseSocket refused = CAutoCloseSocket::ConnectByAddress(&address, 5000);
    QVERIFY(!refused.IsOpen());
    // Well below the 5000 ms time-out: the refused connect returns without waiting.
    QVERIFY(timer.elapsed() < 1000);
    CAutoCloseSocket empty;
    QVERIFY(!empty.OpenDefaultTcp());
    QVERIFY(!empty.IsOpen());
    QCOMPARE(g_socketCalls.load(), callsBefore);

    // Descriptors made elsewhere (accepted connections) are still wrapped.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd != -1);
    // Adopting an existing descriptor is not refused, although OpenDefaultTcp above is.
    CAutoCloseSocket adopted(fd);
    QCOMPARE(int(adopted), fd);
}

QTEST_GUILESS_MAIN(TestCloseAll)
#include "tst_closeall.moc"
