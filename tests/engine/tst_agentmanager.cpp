// The registry against stand-in Managers on loopback. Runs in a network namespace of its own
// (the active search broadcasts), where only lo exists.

#include "engine/AgentManager.h"
#include "engine/ClientListExchange.h"
#include "engine/NameInfoGetter.h"
#include "engine/NetAgent.h"
#include "net/AutoCloseSocket.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/QueuedRelay.h"
#include "tests/support/RegistryTestSupport.h"
#include "tests/support/StandinManager.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

using test_support::FindByPort;
using test_support::FreePort;
using test_support::QueuedRelay;
using test_support::QuietSettings;
using test_support::StandinManager;
using test_support::ToGuid;
using test_support::WaitForAgents;

namespace {

// The registry holds one entry, found (not pinned) on this computer: the stand-in with its clients.
void VerifyOneFoundManager(const CAgentManager& registry, const StandinManager& manager, size_t clients)
{
    const auto agents = registry.GetAgents();
    QCOMPARE(agents.size(), size_t(1));
    QVERIFY(agents[0].IsMyGuid(ToGuid(manager.Guid())));
    QCOMPARE(agents[0].GetPort(), manager.Port());
    QVERIFY(agents[0].IsLocal());
    QVERIFY(!agents[0].IsBound());
    QCOMPARE(registry.GetClients(ToGuid(manager.Guid())).size(), clients);
}

// Quiet settings with passive search on, at a free port of its own.
CMonitoringSettings PassiveSettings(unsigned short& passivePort)
{
    CMonitoringSettings settings = QuietSettings();
    passivePort = FreePort(SOCK_DGRAM);
    settings.EnablePassiveSearch(true);
    settings.SetPassiveSearchPort(passivePort);
    return settings;
}

long ThreadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toLong();
    }
    return 0;
}

// Pinned records of Managers on 127.0.0.1 at these ports.
std::vector<CBoundAgentRecord> PinnedOnLoopback(const QVector<quint16>& ports)
{
    return test_support::Pinned(QStringLiteral("127.0.0.1"), ports);
}

} // namespace

class TestAgentManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VNT_NETNS"))
            QSKIP("needs a network namespace of its own (run as root through run-in-netns.sh)");
    }

    void pinnedManagerStaysWhileOffline()
    {
        StandinManager manager;
        QVERIFY(manager.Start({QStringLiteral("--generate"), QStringLiteral("3")}));
        CAgentManager registry(QuietSettings(), nullptr);
        // Emitted on task threads: counted on this one.
        QueuedRelay agentsUpdated(&registry, &CAgentManager::AgentsUpdated);
        QSignalSpy updated(&agentsUpdated, &QueuedRelay::Fired);
        registry.Start();
        registry.MergeAsync(std::vector<CBoundAgentRecord>{
            CBoundAgentRecord(QStringLiteral("127.0.0.1"), manager.Port(), QStringLiteral("Склад"))});
        QVERIFY(updated.wait(5000));
        auto agents = registry.GetAgents();
        QCOMPARE(agents.size(), size_t(1));
        QVERIFY(agents[0].IsBound());
        QCOMPARE(agents[0].GetDisplayName(), QStringLiteral("Склад"));
        QVERIFY(WaitForAgents(registry, 1));
        QCOMPARE(registry.GetClients(ToGuid(manager.Guid())).size(), size_t(3));

        // Gone: five failed polls make it offline, its GUID is cleared, and it stays pinned.
        manager.Stop();
        QVERIFY(WaitForAgents(registry, 1, 15000, false));
        agents = registry.GetAgents();
        QVERIFY(agents[0].IsBound());
        QVERIFY(!agents[0].HasGuid());
        // The connection still holds its last list, but a Manager without a GUID shows none.
        QVERIFY(registry.GetClients(CAgentManager::Guid{}).empty());
        QVERIFY(registry.GetClients(ToGuid(manager.Guid())).empty());

        // Unpinned while offline: removed by the merge.
        updated.clear();
        registry.MergeAsync(std::vector<CBoundAgentRecord>{});
        QVERIFY(updated.wait(5000));
        QTRY_COMPARE(registry.GetAgents().size(), size_t(0));
    }

    void passiveAdmitsOnceAndRemovesWhenOffline()
    {
        unsigned short passivePort = 0;
        const CMonitoringSettings settings = PassiveSettings(passivePort);
        CAgentManager registry(settings, nullptr);
        registry.Start();

        StandinManager manager;
        QVERIFY2(manager.Start({QStringLiteral("--generate"), QStringLiteral("4"), QStringLiteral("--announce"),
                                QStringLiteral("127.0.0.1:%1").arg(passivePort), QStringLiteral("--announce-interval"),
                                QStringLiteral("100")}),
                 qPrintable(manager.Error()));
        QVERIFY(WaitForAgents(registry, 1));
        // Announced again and again: still one entry.
        QTest::qWait(600);
        VerifyOneFoundManager(registry, manager, 4);
        if (QTest::currentTestFailed())
            return;

        // Gone for good: five failed polls later the unpinned entry leaves the registry.
        manager.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(registry.GetAgents().size(), size_t(0), 15000);
    }

    void eachWayAdmitsOnce_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("passive") << QStringLiteral("passive");
        QTest::newRow("active") << QStringLiteral("active");
        QTest::newRow("local") << QStringLiteral("local");
    }

    void eachWayAdmitsOnce()
    {
        QFETCH(QString, way);
        CMonitoringSettings settings = QuietSettings();
        const unsigned short udpPort = FreePort(SOCK_DGRAM);
        QStringList args{QStringLiteral("--generate"), QStringLiteral("3")};
        if (way == QLatin1String("passive")) {
            settings.EnablePassiveSearch(true);
            settings.SetPassiveSearchPort(udpPort);
            args << QStringLiteral("--announce") << QStringLiteral("127.0.0.1:%1").arg(udpPort)
                 << QStringLiteral("--announce-interval") << QStringLiteral("100");
        } else if (way == QLatin1String("active")) {
            settings.EnableActiveSearch(true);
            settings.SetActiveSearchPort(udpPort);
            args << QStringLiteral("--answer-search") << QString::number(udpPort);
        } else {
            args << QStringLiteral("--shm");
        }
        StandinManager manager;
        QVERIFY2(manager.Start(args), qPrintable(manager.Error()));
        CAgentManager registry(settings, nullptr);
        // Emitted on task threads: counted on this one.
        QueuedRelay agentsUpdated(&registry, &CAgentManager::AgentsUpdated);
        QSignalSpy updated(&agentsUpdated, &QueuedRelay::Fired);
        registry.Start();
        QVERIFY(WaitForAgents(registry, 1));
        for (int i = 0; i < 3; ++i) {
            registry.Pulse();
            QTest::qWait(300);
        }
        VerifyOneFoundManager(registry, manager, 3);
    }

    void everyWayOfFindingGivesOneEntry()
    {
        CMonitoringSettings settings = QuietSettings();
        const unsigned short passivePort = FreePort(SOCK_DGRAM);
        const unsigned short activePort = FreePort(SOCK_DGRAM);
        settings.EnablePassiveSearch(true);
        settings.SetPassiveSearchPort(passivePort);
        settings.EnableActiveSearch(true);
        settings.SetActiveSearchPort(activePort);
        StandinManager manager;
        QVERIFY2(manager.Start({QStringLiteral("--generate"), QStringLiteral("2"), QStringLiteral("--announce"),
                                QStringLiteral("127.0.0.1:%1").arg(passivePort), QStringLiteral("--announce-interval"),
                                QStringLiteral("100"), QStringLiteral("--answer-search"), QString::number(activePort),
                                QStringLiteral("--shm")}),
                 qPrintable(manager.Error()));

        CAgentManager registry(settings, nullptr);
        registry.Start();
        registry.MergeAsync(std::vector<CBoundAgentRecord>{
            CBoundAgentRecord(QStringLiteral("127.0.0.1"), manager.Port(), QString())});
        QVERIFY(WaitForAgents(registry, 1));
        // Several cycles of every search: the same Manager stays one entry, pinned and local.
        for (int i = 0; i < 4; ++i) {
            registry.Pulse();
            QTest::qWait(300);
        }
        QVERIFY(WaitForAgents(registry, 1));
        const auto agents = registry.GetAgents();
        QVERIFY(agents[0].IsBound());
        QVERIFY(agents[0].IsLocal());
        QVERIFY(agents[0].IsMyGuid(ToGuid(manager.Guid())));
    }

    void announcementFloodIsBounded()
    {
        StandinManager silent;
        QVERIFY(silent.Start({QStringLiteral("--ports"), QStringLiteral("100"), QStringLiteral("--fault"),
                              QStringLiteral("silent")}));
        unsigned short passivePort = 0;
        const CMonitoringSettings settings = PassiveSettings(passivePort);
        const long threadsBefore = ThreadCount();
        long threadsMost = threadsBefore;
        {
            CAgentManager registry(settings, nullptr);
            registry.Start();
            QUdpSocket sender;
            // Five announcements from each of 100 Managers that accept and never answer: every
            // admission waits for the time-out.
            for (int round = 0; round < 5; ++round) {
                for (quint16 port : silent.Ports()) {
                    QByteArray guid(14, char(round + 1));
                    guid.append(char(port >> 8)).append(char(port & 0xff));
                    sender.writeDatagram(test_support::PassiveAnnouncement(port, guid),
                                         QHostAddress(QHostAddress::LocalHost), passivePort);
                }
                for (int i = 0; i < 4; ++i) {
                    QTest::qWait(25);
                    threadsMost = std::max(threadsMost, ThreadCount());
                }
            }
            QCOMPARE(registry.GetAgents().size(), size_t(0));
        }
        // 100 Managers at once would be 100 threads; the registry runs 64 admissions at most.
        QCOMPARE(CAgentManager::kMaxAdmissionsInFlight, size_t(64));
        QVERIFY2(threadsMost - threadsBefore <= 64 + 12,
                 qPrintable(QStringLiteral("%1 threads at most, %2 before").arg(threadsMost).arg(threadsBefore)));
    }

    void twoManagersWithOneGuidMerge()
    {
        unsigned short passivePort = 0;
        const CMonitoringSettings settings = PassiveSettings(passivePort);
        CAgentManager registry(settings, nullptr);
        registry.Start();
        const QStringList common{QStringLiteral("--guid"), QStringLiteral("5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"),
                                 QStringLiteral("--announce"), QStringLiteral("127.0.0.1:%1").arg(passivePort),
                                 QStringLiteral("--announce-interval"), QStringLiteral("100")};
        StandinManager first;
        StandinManager second;
        QVERIFY(first.Start(common));
        QVERIFY(second.Start(common));
        QVERIFY(WaitForAgents(registry, 1));
        QTest::qWait(800);
        QCOMPARE(registry.GetAgents().size(), size_t(1));
    }

    void selectedManagerClientsReachTheWindow()
    {
        CMonitoringSettings settings = QuietSettings();
        settings.SetUpdateUnselectedInterval(600);
        CAgentManager registry(settings, nullptr);
        registry.Start();
        StandinManager managers;
        QVERIFY(managers.Start({QStringLiteral("--ports"), QStringLiteral("3"), QStringLiteral("--generate"),
                                QStringLiteral("5")}));
        const auto ports = managers.Ports();
        registry.MergeAsync(PinnedOnLoopback(ports));
        QVERIFY(WaitForAgents(registry, 3));

        QSignalSpy clients(&registry, &CAgentManager::ClientsUpdated);
        // The user clicks through the list quickly; the last choice is the one that holds.
        registry.SelectAgent(QStringLiteral("127.0.0.1"), ports[0]);
        registry.SelectAgent(QStringLiteral("127.0.0.1"), ports[1]);
        registry.SelectAgent(QStringLiteral("127.0.0.1"), ports[2]);
        // Polled at the selected interval (1 s), the unselected ones only every 600 s.
        QTRY_VERIFY_WITH_TIMEOUT(clients.count() >= 3, 8000);

        const auto agents = registry.GetAgents();
        const CAgentVisibleInfo* selected = FindByPort(agents, ports[2]);
        QVERIFY(selected);
        QCOMPARE(registry.GetClients(selected->GetGuid()).size(), size_t(5));
        QVERIFY(registry.GetClients(CAgentManager::Guid{}).empty());
        QVERIFY(registry.GetClients(ToGuid(QByteArray(16, '\x77'))).empty());

        // Nothing selected: no entry's list reaches the window.
        registry.SelectAgent(QString(), 0);
        QTest::qWait(200);
        clients.clear();
        QTest::qWait(1500);
        QCOMPARE(clients.count(), 0);
    }

    void mergeKeepsTheLastList()
    {
        CAgentManager registry(QuietSettings(), nullptr);
        registry.Start();
        // Emitted on task threads: counted on this one.
        QueuedRelay agentsUpdated(&registry, &CAgentManager::AgentsUpdated);
        QSignalSpy updated(&agentsUpdated, &QueuedRelay::Fired);
        const unsigned short a = FreePort(SOCK_STREAM);
        const unsigned short b = FreePort(SOCK_STREAM);
        for (int i = 0; i < 10; ++i) {
            registry.MergeAsync(std::vector<CBoundAgentRecord>{
                CBoundAgentRecord(QStringLiteral("127.0.0.1"), a, QStringLiteral("A%1").arg(i))});
        }
        registry.MergeAsync(std::vector<CBoundAgentRecord>{
            CBoundAgentRecord(QStringLiteral("127.0.0.1"), b, QStringLiteral("Последний"))});
        QTRY_VERIFY_WITH_TIMEOUT(updated.count() >= 1, 5000);
        QTest::qWait(300);
        const auto agents = registry.GetAgents();
        QCOMPARE(agents.size(), size_t(1));
        QCOMPARE(agents[0].GetPort(), b);
        QCOMPARE(agents[0].GetDisplayName(), QStringLiteral("Последний"));
    }

    void anyOrderOfStartAndShutdownIsSafe_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("never started") << QStringList{};
        QTest::newRow("pinned list merged, never started") << QStringList{QStringLiteral("merge")};
        QTest::newRow("selected and pulsed, never started")
            << QStringList{QStringLiteral("select"), QStringLiteral("pulse")};
        QTest::newRow("started twice") << QStringList{QStringLiteral("start"), QStringLiteral("start")};
    }

    void anyOrderOfStartAndShutdownIsSafe()
    {
        QFETCH(QStringList, steps);
        CAgentManager registry(QuietSettings(), nullptr);
        QSignalSpy systemError(&registry, &CAgentManager::SystemError);
        for (const QString& step : steps) {
            if (step == QLatin1String("start"))
                registry.Start();
            else if (step == QLatin1String("merge"))
                registry.MergeAsync(PinnedOnLoopback({FreePort(SOCK_STREAM)}));
            else if (step == QLatin1String("select"))
                registry.SelectAgent(QStringLiteral("127.0.0.1"), 5555);
            else if (step == QLatin1String("pulse"))
                registry.Pulse();
        }
        // Starting again is no failure to listen.
        QCOMPARE(systemError.count(), 0);
        // Destroyed here, whatever ran before.
    }

    void foundManagerThatFailsItsFirstPollLeaves()
    {
        unsigned short passivePort = 0;
        CAgentManager registry(PassiveSettings(passivePort), nullptr);
        registry.Start();

        // A Manager that answers the admission's poll and is gone before the next one: it stops
        // listening as soon as it is asked, then answers with its GUID and no clients.
        auto listener = std::make_unique<test_support::LoopbackListener>();
        QVERIFY(listener->IsListening());
        const quint16 port = listener->Port();
        const QByteArray guid(16, '\x3c');
        std::thread manager([&listener, guid] {
            const int fd = listener->Accept(5000);
            listener.reset();
            if (fd == -1)
                return;
            test_support::ReadExactly(fd, int(client_list::kRequestSize), 2000);
            QByteArray header(int(client_list::kHeaderSize), '\0');
            header.replace(0, 4, QByteArray("VNT\0", 4));
            header.replace(int(client_list::kGuidOffset), guid.size(), guid);
            static_cast<void>(send(fd, header.constData(), size_t(header.size()), MSG_NOSIGNAL));
            close(fd);
        });
        struct JoinOnExit {
            std::thread& thread;
            ~JoinOnExit() { thread.join(); }
        } joinOnExit{manager};
        QUdpSocket sender;
        sender.writeDatagram(test_support::PassiveAnnouncement(port, guid), QHostAddress(QHostAddress::LocalHost),
                             passivePort);
        QTRY_COMPARE_WITH_TIMEOUT(registry.GetAgents().size(), size_t(1), 5000);
        // Its polls now fail: five of them (1 s apart) make it offline, and unpinned it leaves.
        QTRY_COMPARE_WITH_TIMEOUT(registry.GetAgents().size(), size_t(0), 10000);
    }

    // A time-out too long to count in milliseconds is as long as can be counted, never the few
    // milliseconds it would wrap round to; so is the wait for a Manager's name, twice as long.
    void hugeTimeOutDoesNotWrap()
    {
        const unsigned int saved = CNetAgent::GetSendRecvTimeout();
        CMonitoringSettings settings = QuietSettings();
        settings.SetSendRecvTimeout(4294968);
        {
            CAgentManager registry(settings, nullptr);
            QCOMPARE(CNetAgent::GetSendRecvTimeout(), UINT_MAX);
            QCOMPARE(CNameInfoGetter::GetWaitLimit(), UINT_MAX);
            settings.SetSendRecvTimeout(2147484);
            registry.SetMonitoringSettings(settings);
            QCOMPARE(CNetAgent::GetSendRecvTimeout(), 2147484000u);
            QCOMPARE(CNameInfoGetter::GetWaitLimit(), UINT_MAX);
        }
        CNetAgent::SetSendRecvTimeout(saved);
    }

    void pollsNeverComeMoreThanOnceASecond_data()
    {
        QTest::addColumn<unsigned int>("intervalSeconds");
        QTest::addColumn<int>("mostUpdates");
        // In two seconds: the poll the selection asks for, then one a second.
        QTest::newRow("interval 0") << 0u << 4;
        // Seconds times 1000 past 32 bits would wrap to 704 ms; it waits as long as it can.
        QTest::newRow("interval wrapping in milliseconds") << 4294968u << 1;
    }

    void pollsNeverComeMoreThanOnceASecond()
    {
        QFETCH(unsigned int, intervalSeconds);
        QFETCH(int, mostUpdates);
        StandinManager manager;
        QVERIFY(manager.Start({QStringLiteral("--generate"), QStringLiteral("1")}));
        CMonitoringSettings settings = QuietSettings();
        settings.SetUpdateSelectedInterval(intervalSeconds);
        settings.SetUpdateUnselectedInterval(intervalSeconds);
        CAgentManager registry(settings, nullptr);
        registry.Start();
        registry.MergeAsync(PinnedOnLoopback({manager.Port()}));
        QVERIFY(WaitForAgents(registry, 1));

        QSignalSpy updates(&registry, &CAgentManager::ClientsUpdated);
        registry.SelectAgent(QStringLiteral("127.0.0.1"), manager.Port());
        QVERIFY(updates.wait(5000));
        QTest::qWait(2000);
        QVERIFY2(updates.count() <= mostUpdates, qPrintable(QString::number(updates.count())));
    }

    void shutdownWithSilentManagersIsBounded()
    {
        StandinManager silent;
        QVERIFY(silent.Start({QStringLiteral("--ports"), QStringLiteral("4"), QStringLiteral("--fault"),
                              QStringLiteral("silent")}));
        QElapsedTimer clock;
        {
            CAgentManager registry(QuietSettings(), nullptr);
            registry.Start();
            registry.MergeAsync(PinnedOnLoopback(silent.Ports()));
            QTRY_COMPARE(registry.GetAgents().size(), size_t(4));
            // Every poll now waits in its receive for the 1 s time-out.
            QTest::qWait(200);
            clock.start();
        }
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    }

    // A registry that shuts down stops its own name lookups only: the process goes on naming
    // addresses, for a later registry or anyone else.
    void lookupsOutliveTheRegistry()
    {
        {
            CAgentManager registry(QuietSettings(), nullptr);
            registry.Start();
            registry.MergeAsync(test_support::Pinned(QStringLiteral("127.0.0.1"), {FreePort(SOCK_STREAM)}));
            QTRY_COMPARE(registry.GetAgents().size(), size_t(1));
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(CNameInfoGetter::Instance()->ResolveClientName(address), QStringLiteral("localhost"));
    }

    // Last: CloseAll is for good in this process.
    void shutdownAfterCloseAllIsImmediate()
    {
        CMonitoringSettings settings = QuietSettings();
        settings.SetSendRecvTimeout(30);
        StandinManager silent;
        QVERIFY(silent.Start({QStringLiteral("--ports"), QStringLiteral("4"), QStringLiteral("--fault"),
                              QStringLiteral("silent")}));
        QElapsedTimer clock;
        {
            CAgentManager registry(settings, nullptr);
            registry.Start();
            registry.MergeAsync(PinnedOnLoopback(silent.Ports()));
            QTRY_COMPARE(registry.GetAgents().size(), size_t(4));
            QTest::qWait(200);
            clock.start();
            CAutoCloseSocket::CloseAll();
        }
        // The polls wait for a 30 s time-out; the shutdown wakes them at once.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

    void cleanupTestCase()
    {
        CNameInfoGetter::Instance()->Shutdown();
    }
};

QTEST_GUILESS_MAIN(TestAgentManager)
#include "tst_agentmanager.moc"
