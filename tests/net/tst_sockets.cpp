/*
 * Tests the socket layer and the network helpers against real loopback sockets. A raw
 * LoopbackListener serves as the peer, and the counts of open descriptors in /proc/self/fd are
 * compared before and after each connect to show that failed attempts close what they opened. The
 * slots cover these areas: connecting with a deadline, ownership and closing of CAutoCloseSocket,
 * waiting for epoll events, and switching blocking mode. Data-driven slots check packet signatures
 * and address formatting, and the last slot compares IsLocalIp with the list of interface
 * addresses.
 */
#include "net/AutoCloseSocket.h"
#include "net/NetUtils.h"
#include "net/Sockets.h"
#include "tests/support/LoopbackListener.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

using test_support::LoopbackListener;

namespace {

// The count is only used as a difference taken around one call, so descriptors held by the test
// framework cancel out.
int OpenDescriptorCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

bool IsValidDescriptor(int fd)
{
    // F_GETFD fails with -1 on a number that is not an open descriptor, which makes this a check
    // that has no side effect.
    return fcntl(fd, F_GETFD) != -1;
}

// Returns the address in network byte order, exactly as inet_pton stores it in s_addr, which is
// the form the net_utils functions take.
unsigned int NetworkOrder(const char* dotted)
{
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

} // namespace

class TestSockets : public QObject
{
    Q_OBJECT

private slots:
    void connectGivesBlockingConnectedSocket();
    void refusedConnectFailsAtOnce();
    void connectTimesOut_data();
    void connectTimesOut();
    void movedFromObjectHoldsNothing();
    void closeIsIdempotent();
    void openDefaultTcp();
    void watcherTimesOutWithoutTouchingEvents();
    void setSocketNonBlocking();
    void checkPacketSignature_data();
    void checkPacketSignature();
    void ipAddressToString_data();
    void ipAddressToString();
    void isLocalIp();
};

void TestSockets::connectGivesBlockingConnectedSocket()
{
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    const sockaddr_in address = listener.Address();
    // ConnectByAddress takes a timeout in milliseconds. The check after it shows that the socket
    // is handed back in blocking mode, even if the connect waited without blocking.
    CAutoCloseSocket socket = CAutoCloseSocket::ConnectByAddress(&address, 2000);
    QVERIFY(socket.IsOpen());
    QCOMPARE(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
    const int accepted = listener.Accept(2000);
    QVERIFY(accepted != -1);
    CAutoCloseSocket peer(accepted);
    // MSG_NOSIGNAL keeps a broken connection from raising SIGPIPE, which would end the test
    // process.
    QCOMPARE(send(socket, "x", 1, MSG_NOSIGNAL), ssize_t(1));
    char byte = 0;
    QCOMPARE(recv(peer, &byte, 1, 0), ssize_t(1));
    QCOMPARE(byte, 'x');
}

void TestSockets::refusedConnectFailsAtOnce()
{
    // A port bound but not listening: the kernel answers the attempt with a reset.
    const int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(bound != -1);
    CAutoCloseSocket owner(bound);
    sockaddr_in address = test_support::LoopbackAddress(0);
    socklen_t length = sizeof(address);
    QCOMPARE(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    QCOMPARE(getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);

    const int before = OpenDescriptorCount();
    QElapsedTimer timer;
    timer.start();
    // The 5 s limit is much longer than the 2 s bound below, so the test fails if the refusal is
    // not seen at once and the full time-out is waited out.
    CAutoCloseSocket socket = CAutoCloseSocket::ConnectByAddress(&address, 5000);
    QVERIFY(!socket.IsOpen());
    QCOMPARE(int(socket), -1);
    QVERIFY2(timer.elapsed() < 2000, "a refused connect waited for the time-out");
    // An equal count shows that the socket created for the failed attempt was closed.
    QCOMPARE(OpenDescriptorCount(), before);
}

void TestSockets::connectTimesOut_data()
{
    QTest::addColumn<unsigned int>("timeoutMs");
    QTest::newRow("300 ms") << 300u;
    // With 0 the connect gets one check and no waiting, so the lower time bound below holds for
    // any elapsed time.
    QTest::newRow("0 ms checks once") << 0u;
}

void TestSockets::connectTimesOut()
{
    QFETCH(unsigned int, timeoutMs);
    // Backlog 0 and no accept: one connection fills the queue, later attempts are dropped.
    LoopbackListener listener(0);
    QVERIFY(listener.IsListening());
    const sockaddr_in address = listener.Address();
    // This connection fills the backlog-0 queue, so the second attempt can only end by timing out.
    CAutoCloseSocket first = CAutoCloseSocket::ConnectByAddress(&address, 2000);
    QVERIFY(first.IsOpen());

    const int before = OpenDescriptorCount();
    QElapsedTimer timer;
    timer.start();
    CAutoCloseSocket second = CAutoCloseSocket::ConnectByAddress(&address, timeoutMs);
    const qint64 elapsed = timer.elapsed();
    QVERIFY(!second.IsOpen());
    // The 20 ms allows for timer granularity. For 300 ms the run must take between 280 ms and 1799
    // ms.
    QVERIFY2(elapsed + 20 >= qint64(timeoutMs), qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < qint64(timeoutMs) + 1500, qPrintable(QString::number(elapsed)));
    QCOMPARE(OpenDescriptorCount(), before);
}

void TestSockets::movedFromObjectHoldsNothing()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd != -1);
    {
        auto source = std::make_unique<CAutoCloseSocket>(fd);
        // After the move only target owns fd. Destroying source must then leave fd open, and
        // target closes it when the block ends.
        CAutoCloseSocket target(std::move(*source));
        QCOMPARE(int(target), fd);
        QVERIFY(!source->IsOpen());
        QCOMPARE(int(*source), -1);
        source.reset();
        QVERIFY2(IsValidDescriptor(fd), "destroying the moved-from object closed the descriptor");
    }
    QVERIFY(!IsValidDescriptor(fd));
}

void TestSockets::closeIsIdempotent()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd != -1);
    CAutoCloseSocket socket(fd);
    socket.Close();
    QVERIFY(!socket.IsOpen());
    QVERIFY(!IsValidDescriptor(fd));
    // A second close must not touch the number, which another thread may have reused.
    const int reused = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QCOMPARE(reused, fd);
    // If this second Close called close() again, it would close reused, and the IsValidDescriptor
    // check would fail.
    socket.Close();
    QVERIFY(IsValidDescriptor(reused));
    close(reused);
}

void TestSockets::openDefaultTcp()
{
    CAutoCloseSocket socket;
    QVERIFY(!socket.IsOpen());
    QVERIFY(socket.OpenDefaultTcp());
    QVERIFY(socket.IsOpen());
    int type = 0;
    socklen_t length = sizeof(type);
    QCOMPARE(getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length), 0);
    QCOMPARE(type, int(SOCK_STREAM));
}

void TestSockets::watcherTimesOutWithoutTouchingEvents()
{
    LoopbackListener listener;
    const sockaddr_in address = listener.Address();
    CAutoCloseSocket socket = CAutoCloseSocket::ConnectByAddress(&address, 2000);
    QVERIFY(socket.IsOpen());
    SocketEventsWatcher watcher;
    QVERIFY(watcher.InstallEvents(socket, EPOLLIN));
    // A sentinel value: a wait that times out must leave events untouched, and the QCOMPARE checks
    // this.
    int events = 12345;
    QVERIFY(!watcher.WaitForEvent(50, events));
    QCOMPARE(events, 12345);

    const int accepted = listener.Accept(2000);
    QVERIFY(accepted != -1);
    CAutoCloseSocket peer(accepted);
    QCOMPARE(send(peer, "x", 1, MSG_NOSIGNAL), ssize_t(1));
    // The byte sent by the peer makes the socket readable, so this wait must report EPOLLIN well
    // before the 2 s limit.
    QVERIFY(watcher.WaitForEvent(2000, events));
    QVERIFY(events & EPOLLIN);

    SocketEventsWatcher unused;
    // A watcher with no valid descriptor refuses the install, and a wait on it fails at once.
    QVERIFY(!unused.InstallEvents(-1, EPOLLIN));
    QVERIFY(!unused.WaitForEvent(0, events));
}

void TestSockets::setSocketNonBlocking()
{
    CAutoCloseSocket socket;
    QVERIFY(socket.OpenDefaultTcp());
    QVERIFY(::SetSocketNonBlocking(socket, true));
    QVERIFY(fcntl(socket, F_GETFL) & O_NONBLOCK);
    QVERIFY(::SetSocketNonBlocking(socket, false));
    QCOMPARE(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
    QVERIFY(!::SetSocketNonBlocking(-1, true));
    // GetSocketError reports the errno of the failed call, and an invalid descriptor gives EBADF.
    QCOMPARE(GetSocketError(), EBADF);
}

void TestSockets::checkPacketSignature_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("expected");
    // All four bytes must match. Rows that change only the case, the third byte or the fourth byte
    // are each rejected.
    QTest::newRow("magic") << QByteArray("VNT\0", 4) << true;
    QTest::newRow("magic then data") << QByteArray("VNT\0\x8c\0\0\0", 8) << true;
    QTest::newRow("fourth byte not zero") << QByteArray("VNTX", 4) << false;
    QTest::newRow("fourth byte one") << QByteArray("VNT\x01", 4) << false;
    QTest::newRow("zero at index 2") << QByteArray("VN\0\0", 4) << false;
    QTest::newRow("lower case") << QByteArray("vnt\0", 4) << false;
    QTest::newRow("all zero") << QByteArray(4, '\0') << false;
}

void TestSockets::checkPacketSignature()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, expected);
    // Exactly the bytes given, in a buffer of their own, so a read past them shows under ASan.
    std::unique_ptr<char[]> buffer(new char[bytes.size()]);
    memcpy(buffer.get(), bytes.constData(), bytes.size());
    QCOMPARE(net_utils::CheckPacketSignature(buffer.get()), expected);
}

void TestSockets::ipAddressToString_data()
{
    QTest::addColumn<QString>("dotted");
    QTest::addColumn<QString>("expected");
    QTest::newRow("10.0.0.1") << "10.0.0.1" << "10.0.0.1";
    QTest::newRow("zero") << "0.0.0.0" << "0.0.0.0";
    QTest::newRow("broadcast") << "255.255.255.255" << "255.255.255.255";
    QTest::newRow("loopback") << "127.0.0.1" << "127.0.0.1";
    QTest::newRow("no leading zeros") << "192.168.1.10" << "192.168.1.10";
}

void TestSockets::ipAddressToString()
{
    QFETCH(QString, dotted);
    QFETCH(QString, expected);
    const unsigned int address = NetworkOrder(dotted.toLatin1().constData());
    QCOMPARE(QString::fromStdWString(net_utils::IpAddressToString(address)), expected);
}

void TestSockets::isLocalIp()
{
    // htonl turns the host-order loopback constant into the network order that IsLocalIp takes.
    QVERIFY(net_utils::IsLocalIp(htonl(INADDR_LOOPBACK)));
    const std::vector<sockaddr_storage> locals = net_utils::GetLocalAddresses();
    // A loose bound that catches a list grown by duplicates or by a runaway loop.
    QVERIFY(locals.size() <= 50);
    bool listed1271 = false;
    bool listedTestNet = false;
    for (const sockaddr_storage& local : locals) {
        // Only IPv4 entries are expected, because GetIp is read as an IPv4 address below.
        QCOMPARE(int(local.ss_family), AF_INET);
        const unsigned int ip = net_utils::GetIp(local);
        QVERIFY2(net_utils::IsLocalIp(ip), qPrintable(QString::fromStdWString(net_utils::IpAddressToString(ip))));
        listed1271 = listed1271 || ip == NetworkOrder("127.0.1.1");
        listedTestNet = listedTestNet || ip == NetworkOrder("192.0.2.1");
    }
    // Other loopback addresses are local only when an interface carries them.
    QCOMPARE(net_utils::IsLocalIp(NetworkOrder("127.0.1.1")), listed1271);
    QCOMPARE(net_utils::IsLocalIp(NetworkOrder("192.0.2.1")), listedTestNet);
}

QTEST_GUILESS_MAIN(TestSockets)
#include "tst_sockets.moc"
