// The search cycle on the loopback interface: passive announcements, the passive socket's
// binding from cycle to cycle, and the active-search listener. Active search and DNS search
// stay off here; they run in network namespaces of their own (tst_searcher_active,
// tst_searcher_dns).
#include "engine/ActiveSearchListener.h"
#include "engine/InterprocessMutexPrivate.h"
#include "engine/MonitoringSettings.h"
#include "engine/Searcher.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/SharedMemoryBlockWriter.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 3000;
constexpr uint kLoopback = 0x7F000001;

// A UDP port that nothing holds at the moment of asking.
unsigned short FreeUdpPort()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        return 0;
    return probe.localPort();
}

QByteArray Announcement(const QByteArray& guid, unsigned char portHigh, unsigned char portLow)
{
    QByteArray datagram("VNT", 4); // the magic ends in a zero byte
    datagram.append('\x00').append('\x02');
    datagram.append(static_cast<char>(portHigh)).append(static_cast<char>(portLow));
    datagram.append(guid);
    return datagram;
}

QByteArray Guid(char fill)
{
    QByteArray guid(16, fill);
    guid[0] = 0x10; // not uniform, so a shifted read shows
    guid[15] = 0x1F;
    return guid;
}

CMonitoringSettings PassiveOnly(unsigned short port)
{
    CMonitoringSettings settings;
    settings.EnableActiveSearch(false);
    settings.EnableDnsSearch(false);
    settings.EnablePassiveSearch(true);
    settings.SetPassiveSearchPort(port);
    settings.SetSearchInterval(1);
    return settings;
}

// A UDP socket bound without SO_REUSEADDR, so that a later bind of the same port fails.
class ExclusiveUdpPort
{
public:
    explicit ExclusiveUdpPort(unsigned short port)
        : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~ExclusiveUdpPort() { Release(); }
    ExclusiveUdpPort(const ExclusiveUdpPort&) = delete;
    ExclusiveUdpPort& operator=(const ExclusiveUdpPort&) = delete;

    bool IsBound() const { return bound; }
    void Release()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

private:
    int fd;
    bool bound = false;
};

// While it lives, the process can open no descriptor: the soft limit is lowered to the lowest
// free one, so that a socket cannot be had.
class NoFreeDescriptors
{
public:
    NoFreeDescriptors()
    {
        if (getrlimit(RLIMIT_NOFILE, &saved) != 0)
            return;
        const int lowest = dup(0);
        if (lowest < 0)
            return;
        close(lowest);
        rlimit lowered = saved;
        lowered.rlim_cur = rlim_t(lowest);
        full = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoFreeDescriptors()
    {
        if (full)
            setrlimit(RLIMIT_NOFILE, &saved);
    }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

    bool IsFull() const { return full; }

private:
    rlimit saved{};
    bool full = false;
};

CMonitoringSettings NothingButLocal(unsigned int sendRecvTimeout)
{
    CMonitoringSettings settings;
    settings.EnableActiveSearch(false);
    settings.EnableDnsSearch(false);
    settings.EnablePassiveSearch(false);
    settings.SetSearchInterval(60);
    settings.SetSendRecvTimeout(sendRecvTimeout);
    return settings;
}

} // namespace

// Receives the local-search report on the GUI thread, as the registry does.
class LocalRelay : public QObject
{
    Q_OBJECT

signals:
    void Found(QByteArray guid, ushort port);
};

class TestSearcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void passiveAnnouncement_data();
    void passiveAnnouncement();
    void passiveFromNativeIpv6IsDropped();
    void passiveSwitchedOffAndMoved();
    void busyPassivePortReportedEveryCycle();
    void listenerReportsIpv4Caller();
    void listenerRefusesNativeIpv6Caller();
    void anyOrderOfBeginAndShutdownIsSafe_data();
    void anyOrderOfBeginAndShutdownIsSafe();
    void searchIntervalOfZeroWaitsASecond();
    void localManagerReported();
    void terminateWaitsForRunningLocalSearch();

private:
    // Sends datagram, then a valid sentinel announcement, and returns every report that
    // arrived up to and including the sentinel's.
    QList<QList<QVariant>> SendThenSentinel(const QByteArray& datagram, const QHostAddress& from,
                                            const QHostAddress& to);

    std::unique_ptr<CSearcher> searcher;
    std::unique_ptr<QSignalSpy> passiveSpy;
    unsigned short passivePort = 0;
};

const QByteArray kSentinelGuid = QByteArray(16, '\xEE');

void TestSearcher::initTestCase()
{
    passivePort = FreeUdpPort();
    QVERIFY(passivePort != 0);
    searcher = std::make_unique<CSearcher>();
    passiveSpy = std::make_unique<QSignalSpy>(searcher.get(), &CSearcher::FoundManagerByPassive);
    QSignalSpy unavailable(searcher.get(), &CSearcher::UdpPortUnavailableError);
    QSignalSpy systemError(searcher.get(), &CSearcher::SystemError);
    searcher->SetSettings(PassiveOnly(passivePort));
    searcher->Begin();
    QCOMPARE(systemError.count(), 0);
    QCOMPARE(unavailable.count(), 0);
}

void TestSearcher::cleanupTestCase()
{
    passiveSpy.reset();
    searcher.reset();
}

QList<QList<QVariant>> TestSearcher::SendThenSentinel(const QByteArray& datagram, const QHostAddress& from,
                                                      const QHostAddress& to)
{
    passiveSpy->clear();
    QUdpSocket sender;
    QUdpSocket sentinelSender;
    if (!sender.bind(from, 0) || !sentinelSender.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return {};
    sender.writeDatagram(datagram, to, passivePort);
    // The sentinel leaves after the datagram under test, so once it is reported the other
    // has been read (or dropped) already.
    sentinelSender.writeDatagram(Announcement(kSentinelGuid, 0, 1), QHostAddress(QHostAddress::LocalHost),
                                 passivePort);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!passiveSpy->isEmpty() && passiveSpy->last().at(0).toByteArray() == kSentinelGuid)
            break;
        passiveSpy->wait(kWaitMs);
    }
    return *passiveSpy;
}

void TestSearcher::passiveAnnouncement_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<int>("port");

    const QByteArray guid = Guid('\x5A');
    const QByteArray valid = Announcement(guid, 0x1F, 0x90);
    QTest::newRow("24 valid bytes") << valid << true << 8080;
    QTest::newRow("23 bytes") << valid.left(23) << false << 0;
    QTest::newRow("30 bytes, first 24 valid") << valid + QByteArray(6, '\x77') << true << 8080;
    QByteArray wrongMagic = valid;
    wrongMagic[3] = 'X';
    QTest::newRow("non-zero fourth magic byte") << wrongMagic << false << 0;
    QByteArray wrongMagicStart = valid;
    wrongMagicStart[0] = 'W';
    QTest::newRow("wrong letters") << wrongMagicStart << false << 0;
    QByteArray swapped = valid;
    swapped[4] = 0x02;
    swapped[5] = 0x00;
    QTest::newRow("bytes 4-5 are 02 00") << swapped << false << 0;
    QTest::newRow("port 15 B3") << Announcement(guid, 0x15, 0xB3) << true << 5555;
    QTest::newRow("port 0 reported unchanged") << Announcement(guid, 0, 0) << true << 0;
    QTest::newRow("empty datagram") << QByteArray() << false << 0;
    QTest::newRow("large datagram") << valid + QByteArray(60000, '\x01') << true << 8080;
}

void TestSearcher::passiveAnnouncement()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, reported);
    QFETCH(int, port);

    const QHostAddress loopback(QHostAddress::LocalHost);
    const QList<QList<QVariant>> reports = SendThenSentinel(datagram, loopback, loopback);
    QVERIFY(!reports.isEmpty());
    QCOMPARE(reports.last().at(0).toByteArray(), kSentinelGuid);
    QCOMPARE(reports.size(), reported ? 2 : 1);
    if (reported) {
        const QList<QVariant>& report = reports.first();
        QCOMPARE(report.at(0).toByteArray(), datagram.mid(8, 16));
        QCOMPARE(report.at(1).toUInt(), kLoopback);
        QCOMPARE(report.at(2).toUInt(), static_cast<uint>(port));
    }
}

void TestSearcher::passiveFromNativeIpv6IsDropped()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress(QHostAddress::LocalHostIPv6), 0))
        QSKIP("no IPv6 loopback on this machine");
    probe.close();
    const QHostAddress loopback6(QHostAddress::LocalHostIPv6);
    const QList<QList<QVariant>> reports =
        SendThenSentinel(Announcement(Guid('\x33'), 0x15, 0xB3), loopback6, loopback6);
    // A sender without an IPv4 address cannot be reported as one.
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().at(0).toByteArray(), kSentinelGuid);
}

void TestSearcher::passiveSwitchedOffAndMoved()
{
    CSearcher own;
    const unsigned short first = FreeUdpPort();
    QVERIFY(first != 0);
    own.SetSettings(PassiveOnly(first));
    QSignalSpy found(&own, &CSearcher::FoundManagerByPassive);
    own.Begin();

    QUdpSocket sender;
    const QHostAddress loopback(QHostAddress::LocalHost);
    sender.writeDatagram(Announcement(Guid('\x01'), 0, 80), loopback, first);
    QVERIFY(found.wait(kWaitMs));

    // Off: the next cycle lets the port go, so a plain bind of it succeeds.
    CMonitoringSettings off = PassiveOnly(first);
    off.EnablePassiveSearch(false);
    own.SetSettings(off);
    own.Pulse();
    {
        ExclusiveUdpPort holder(first);
        QVERIFY2(holder.IsBound(), "the passive port stayed bound after passive search was switched off");
    }

    // On again with another port: the next cycle binds the new one.
    const unsigned short second = FreeUdpPort();
    QVERIFY(second != 0 && second != first);
    own.SetSettings(PassiveOnly(second));
    own.Pulse();
    found.clear();
    sender.writeDatagram(Announcement(Guid('\x02'), 0, 81), loopback, second);
    QVERIFY(found.wait(kWaitMs));
    QCOMPARE(found.first().at(0).toByteArray(), Guid('\x02'));
    QCOMPARE(found.first().at(2).toUInt(), 81u);
    {
        ExclusiveUdpPort holder(second);
        QVERIFY2(!holder.IsBound(), "the new passive port is not bound");
    }
}

void TestSearcher::busyPassivePortReportedEveryCycle()
{
    const unsigned short port = FreeUdpPort();
    QVERIFY(port != 0);
    ExclusiveUdpPort holder(port);
    QVERIFY(holder.IsBound());

    CSearcher own;
    own.SetSettings(PassiveOnly(port));
    QSignalSpy unavailable(&own, &CSearcher::UdpPortUnavailableError);
    QSignalSpy found(&own, &CSearcher::FoundManagerByPassive);

    own.Begin();
    QCOMPARE(unavailable.count(), 1);
    own.Pulse();
    QCOMPARE(unavailable.count(), 2);
    // The timer's own cycle (one second on) tries again and reports again, once.
    QVERIFY(unavailable.wait(kWaitMs));
    QCOMPARE(unavailable.count(), 3);

    // Once the port is free, the next cycle binds it and announcements arrive.
    holder.Release();
    own.Pulse();
    QCOMPARE(unavailable.count(), 3);
    QUdpSocket sender;
    sender.writeDatagram(Announcement(Guid('\x44'), 0x15, 0xB3), QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(found.wait(kWaitMs));
    QCOMPARE(found.first().at(2).toUInt(), 5555u);
}

void TestSearcher::listenerReportsIpv4Caller()
{
    ActiveSearchListener listener(nullptr);
    QVERIFY(listener.listen(QHostAddress::Any, 0));
    QSignalSpy connected(&listener, &ActiveSearchListener::AgentConnected);

    QTcpSocket caller;
    caller.connectToHost(QHostAddress(QHostAddress::LocalHost), listener.serverPort());
    QVERIFY(caller.waitForConnected(kWaitMs));
    const QByteArray hello("\x15\xB3\xEB\xEC", 4);
    caller.write(hello);
    QVERIFY(caller.waitForBytesWritten(kWaitMs));

    QVERIFY(connected.wait(kWaitMs));
    QCOMPARE(connected.count(), 1);
    const int fd = static_cast<int>(connected.first().at(0).toLongLong());
    QCOMPARE(connected.first().at(1).toUInt(), kLoopback);
    QCOMPARE(connected.first().at(2).toUInt(), static_cast<uint>(caller.localPort()));
    // The descriptor is handed over untouched: the caller's bytes are all still there.
    QCOMPARE(test_support::ReadExactly(fd, 4, kWaitMs), hello);
    close(fd);
}

void TestSearcher::listenerRefusesNativeIpv6Caller()
{
    ActiveSearchListener listener(nullptr);
    QVERIFY(listener.listen(QHostAddress::Any, 0));
    QSignalSpy connected(&listener, &ActiveSearchListener::AgentConnected);

    QTcpSocket caller;
    caller.connectToHost(QHostAddress(QHostAddress::LocalHostIPv6), listener.serverPort());
    if (!caller.waitForConnected(kWaitMs))
        QSKIP("no IPv6 loopback on this machine");
    // The listener closes the connection at once and reports nothing.
    QSignalSpy closed(&caller, &QTcpSocket::disconnected);
    QVERIFY(closed.wait(kWaitMs));
    QCOMPARE(connected.count(), 0);

    // An IPv4 caller right after is reported: nothing was left half-done.
    QTcpSocket ipv4;
    ipv4.connectToHost(QHostAddress(QHostAddress::LocalHost), listener.serverPort());
    QVERIFY(ipv4.waitForConnected(kWaitMs));
    QVERIFY(connected.wait(kWaitMs));
    QCOMPARE(connected.count(), 1);
    close(static_cast<int>(connected.first().at(0).toLongLong()));
}

void TestSearcher::anyOrderOfBeginAndShutdownIsSafe_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("systemErrors");
    QTest::newRow("never begun") << QStringList{} << 0;
    QTest::newRow("terminated before beginning") << QStringList{QStringLiteral("terminate")} << 0;
    QTest::newRow("pulsed before beginning") << QStringList{QStringLiteral("pulse")} << 0;
    QTest::newRow("begin failed") << QStringList{QStringLiteral("failing begin")} << 1;
    QTest::newRow("begin failed, then terminated")
        << QStringList{QStringLiteral("failing begin"), QStringLiteral("terminate")} << 1;
    QTest::newRow("begun twice") << QStringList{QStringLiteral("begin"), QStringLiteral("begin")} << 0;
    QTest::newRow("terminated twice")
        << QStringList{QStringLiteral("begin"), QStringLiteral("terminate"), QStringLiteral("terminate")} << 0;
}

void TestSearcher::anyOrderOfBeginAndShutdownIsSafe()
{
    QFETCH(QStringList, steps);
    QFETCH(int, systemErrors);
    CSearcher own(nullptr, L"vnt-test-no-block");
    own.SetSettings(PassiveOnly(FreeUdpPort()));
    QSignalSpy systemError(&own, &CSearcher::SystemError);
    for (const QString& step : steps) {
        if (step == QLatin1String("begin")) {
            own.Begin();
        } else if (step == QLatin1String("failing begin")) {
            NoFreeDescriptors full;
            QVERIFY(full.IsFull());
            own.Begin();
        } else if (step == QLatin1String("pulse")) {
            own.Pulse();
        } else if (step == QLatin1String("terminate")) {
            own.Terminate();
        }
    }
    // Beginning again is no failure to listen.
    QCOMPARE(systemError.count(), systemErrors);
    // The destructor terminates once more, whatever ran before.
}

void TestSearcher::searchIntervalOfZeroWaitsASecond()
{
    // Every cycle reports the busy port once, so the reports count the cycles.
    const unsigned short port = FreeUdpPort();
    QVERIFY(port != 0);
    ExclusiveUdpPort holder(port);
    QVERIFY(holder.IsBound());
    CMonitoringSettings settings = PassiveOnly(port);
    settings.SetSearchInterval(0);
    CSearcher own(nullptr, L"vnt-test-no-block");
    own.SetSettings(settings);
    QSignalSpy cycles(&own, &CSearcher::UdpPortUnavailableError);
    own.Begin();
    QTest::qWait(1500);
    // The first cycle and the one a second later; a little room for a slow machine.
    QVERIFY2(cycles.count() <= 3, qPrintable(QString::number(cycles.count())));
    QVERIFY(cycles.count() >= 1);
}

void TestSearcher::localManagerReported()
{
    test_support::SharedMemoryBlockWriter block(test_support::SharedMemoryBlockWriter::UniqueName());
    using Writer = test_support::SharedMemoryBlockWriter;
    QVERIFY(block.Publish(Writer::Block({Writer::Record(QStringLiteral("AgentGUID"), Writer::TestGuid()),
                                         Writer::Record(QStringLiteral("wTcpIpLocalPort"), Writer::PortValue(6006))})));

    CSearcher own(nullptr, block.WideName());
    own.SetSettings(NothingButLocal(2));
    LocalRelay relay;
    connect(&own, &CSearcher::FoundLocalManager, &relay, &LocalRelay::Found, Qt::QueuedConnection);
    QSignalSpy found(&relay, &LocalRelay::Found);
    own.Begin();
    QVERIFY(found.wait(kWaitMs));
    QCOMPARE(found.first().at(0).toByteArray(), Writer::TestGuid());
    QCOMPARE(found.first().at(1).toUInt(), 6006u);

    // Every cycle reads the block again and reports it again, once the previous task has
    // ended (a cycle that finds it still closing the block starts none).
    for (int attempt = 0; attempt < 20 && found.count() < 2; ++attempt) {
        own.Pulse();
        found.wait(200);
    }
    QVERIFY(found.count() >= 2);
    QCOMPARE(found.last().at(1).toUInt(), 6006u);
    own.Terminate();
}

void TestSearcher::terminateWaitsForRunningLocalSearch()
{
    using Writer = test_support::SharedMemoryBlockWriter;
    Writer block(Writer::UniqueName());
    QVERIFY(block.Publish(Writer::Block({Writer::Record(QStringLiteral("wTcpIpLocalPort"), Writer::PortValue(7007))})));

    // Holding the block's interprocess lock keeps the local-search task waiting in its open.
    InterprocessMutexPrivate lock(block.WideName().c_str());
    QVERIFY(lock.lock(kWaitMs) == InterprocessMutexPrivate::LockResult::Locked);

    CSearcher own(nullptr, block.WideName());
    own.SetSettings(NothingButLocal(60)); // the task would wait a minute for the lock
    LocalRelay relay;
    connect(&own, &CSearcher::FoundLocalManager, &relay, &LocalRelay::Found, Qt::QueuedConnection);
    QSignalSpy found(&relay, &LocalRelay::Found);

    std::atomic<bool> sawWaiter{false};
    std::atomic<bool> released{false};
    // Lets the task go once it waits for the lock, while Terminate is waiting for the task.
    std::thread releaser([&] {
        for (int attempt = 0; attempt < 500 && !sawWaiter; ++attempt) {
            if (semctl(lock.SemaphoreId(), 0, GETNCNT) > 0)
                sawWaiter = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        released = true;
        lock.unlock();
    });

    own.Begin();
    own.Terminate();
    const bool releasedBeforeTerminateReturned = released;
    releaser.join();
    QVERIFY2(sawWaiter, "the local-search task never waited for the lock");
    QVERIFY2(releasedBeforeTerminateReturned, "Terminate returned while the local-search task still ran");
    // The task ran to its end: its report is queued for the GUI thread.
    QVERIFY(found.count() == 1 || found.wait(kWaitMs));
    QCOMPARE(found.first().at(1).toUInt(), 7007u);
}

QTEST_GUILESS_MAIN(TestSearcher)
#include "tst_searcher.moc"
