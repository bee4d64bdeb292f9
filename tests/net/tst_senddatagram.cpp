// The broadcast must never leave the machine: this program moves itself into a network
// namespace of its own (only lo) before it sends anything, and refuses to send otherwise.
#include "net/NetUtils.h"

#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Returns the address in network order, as s_addr holds it; a failed inet_pton leaves 0, and only
// literals are passed.
unsigned int NetworkOrder(const char* dotted)
{
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

bool IsLoopback(unsigned int address)
{
    return (ntohl(address) >> 24) == 127;
}

// Closes its descriptor once at scope end; copies are deleted so no two objects close the same
// one, and -1 is never closed.
class Fd
{
public:
    explicit Fd(int value) : value(value) {}
    ~Fd() { if (value != -1) close(value); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    operator int() const { return value; }

private:
    int value;
};

// lo starts down in a fresh namespace; the flags are read first so that setting IFF_UP keeps the
// others.
bool BringLoopbackUp()
{
    Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    // IFNAMSIZ - 1 leaves the zeroed last byte as the terminator.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd == -1 || ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        return false;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    return ioctl(fd, SIOCSIFFLAGS, &request) == 0;
}

// Gives an alias interface, e.g. "lo:1", its own address, which then counts as a second local
// address.
bool AddLoopbackAlias(const char* name, const char* dotted)
{
    Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = NetworkOrder(dotted);
    std::memcpy(&request.ifr_addr, &address, sizeof(address));
    return fd != -1 && ioctl(fd, SIOCSIFADDR, &request) == 0;
}

} // namespace

class TestSendDatagram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void onlyLoopback();
    void oneSendPerLocalAddress();

private:
    // Sends one datagram and collects what a receiver on every address of the port gets.
    QList<QPair<QByteArray, unsigned int>> BroadcastAndCollect(const QByteArray& payload);

    // Set only once the process is in its own namespace with lo up; each test checks it before
    // sending.
    bool isolated = false;
};

void TestSendDatagram::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root for a network namespace of its own");
    // The whole process stays in the new namespace for the rest of the run, so every later send
    // sees only lo.
    if (unshare(CLONE_NEWNET) != 0)
        QSKIP(qPrintable(QStringLiteral("unshare(CLONE_NEWNET) failed: %1").arg(strerror(errno))));
    QVERIFY(BringLoopbackUp());
    isolated = true;
}

QList<QPair<QByteArray, unsigned int>> TestSendDatagram::BroadcastAndCollect(const QByteArray& payload)
{
    QList<QPair<QByteArray, unsigned int>> received;
    Fd receiver(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof(address);
    // The zeroed address means any local address and port 0, so the kernel picks a free port;
    // getsockname reads back which one.
    if (receiver == -1 || bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return received;
    const std::vector<char> data(payload.begin(), payload.end());
    // The port is handed over in host order; on failure the empty list fails the caller's count
    // check.
    if (net_utils::SendDatagram(data, ntohs(address.sin_port)) != 0)
        return received;
    pollfd entry{receiver, POLLIN, 0};
    // Everything sent is queued before SendDatagram returns; the first wait is generous.
    for (int timeoutMs = 2000; poll(&entry, 1, timeoutMs) == 1; timeoutMs = 100) {
        char buffer[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t n = recvfrom(receiver, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            break;
        // The source stays in network order, matching what NetworkOrder returns.
        received.append({QByteArray(buffer, static_cast<int>(n)), from.sin_addr.s_addr});
    }
    return received;
}

void TestSendDatagram::onlyLoopback()
{
    QVERIFY(isolated);
    const std::vector<sockaddr_storage> locals = net_utils::GetLocalAddresses();
    QCOMPARE(locals.size(), size_t(1));
    QCOMPARE(net_utils::GetIp(locals.front()), NetworkOrder("127.0.0.1"));
    QVERIFY(net_utils::IsLocalIp(NetworkOrder("127.0.0.1")));
    QVERIFY(!net_utils::IsLocalIp(NetworkOrder("127.0.1.1")));

    const QByteArray payload("\x12\x34", 2);
    const auto received = BroadcastAndCollect(payload);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.front().first, payload);
    QCOMPARE(received.front().second, NetworkOrder("127.0.0.1"));
}

void TestSendDatagram::oneSendPerLocalAddress()
{
    QVERIFY(isolated);
    QVERIFY(AddLoopbackAlias("lo:1", "127.0.1.1"));
    const std::vector<sockaddr_storage> locals = net_utils::GetLocalAddresses();
    QCOMPARE(locals.size(), size_t(2));
    for (const sockaddr_storage& local : locals)
        QVERIFY2(IsLoopback(net_utils::GetIp(local)), "not alone in a namespace; nothing is sent");
    QVERIFY(net_utils::IsLocalIp(NetworkOrder("127.0.1.1")));

    const QByteArray payload("search");
    const auto received = BroadcastAndCollect(payload);
    // Two datagrams, one per local address, told apart by their source address.
    QCOMPARE(received.size(), 2);
    QSet<unsigned int> sources;
    for (const auto& datagram : received) {
        QCOMPARE(datagram.first, payload);
        sources.insert(datagram.second);
    }
    QCOMPARE(sources, (QSet<unsigned int>{NetworkOrder("127.0.0.1"), NetworkOrder("127.0.1.1")}));
}

QTEST_GUILESS_MAIN(TestSendDatagram)
#include "tst_senddatagram.moc"
