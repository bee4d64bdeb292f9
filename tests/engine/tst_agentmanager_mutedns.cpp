// The registry with a name server that never answers: the private DNS fixture in its mute mode,
// where every name lookup of the test's namespace waits about 10 s (20 s for a name tried with
// the search domain too) and only the SRV record "_dedezu._tcp.example.lan" (mute.example.lan at
// port 6004) is answered. Stand-in Managers run on the second computer (VNT_PEER_NETNS, at
// 10.77.0.2, and at 10.77.0.3 for a third one), so none of them is local and each one's name is
// looked up.

#include "engine/AgentManager.h"
#include "engine/BoundAgent.h"
#include "engine/BoundedLookup.h"
#include "engine/NameInfoGetter.h"
#include "tests/support/QueuedRelay.h"
#include "tests/support/RegistryTestSupport.h"
#include "tests/support/StandinManager.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

using test_support::FindByPort;
using test_support::QueuedRelay;
using test_support::QuietSettings;
using test_support::StandinManager;
using test_support::WaitForAgents;

namespace {

const QString kPeerAddress = QStringLiteral("10.77.0.2");
// The peer's second address, standing for a third computer.
const QString kThirdAddress = QStringLiteral("10.77.0.3");
constexpr quint16 kPassiveSearchPort = 22222;
// The name and port of the SRV record; no address is ever given for the name.
const QString kMuteName = QStringLiteral("mute.example.lan");
constexpr quint16 kMutePort = 6004;

} // namespace

class TestAgentManagerMuteDns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VNT_NETNS") || qEnvironmentVariableIsEmpty("VNT_PEER_NETNS"))
            QSKIP("needs the mute DNS fixture (run as root through run-in-netns.sh --state)");
    }

    // The program's exit waits for the client-name lookups that Qt runs, not for the hundreds it
    // has queued behind them: one wait of the name server (about 10 s), not one per 20 lookups.
    void pendingClientLookupsDoNotHoldTheExit()
    {
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pending_lookups_exit"), QStringList());
        QVERIFY(helper.waitForStarted());
        QVERIFY(helper.waitForReadyRead(10000));
        QCOMPARE(helper.readLine().trimmed(), QByteArray("shut down"));
        QElapsedTimer exit;
        exit.start();
        // Without the drop it takes about 130 s (256 lookups, 20 at a time, 10 s each).
        const bool ended = helper.waitForFinished(40000);
        if (!ended)
            helper.kill();
        QVERIFY2(ended, qPrintable(QStringLiteral("still running %1 ms after its shutdown").arg(exit.elapsed())));
        QCOMPARE(helper.exitCode(), 0);
    }

    // A Manager whose name or address the name server never gives: its lookup waits far longer
    // than a shutdown may (the resolver gives up after 10 to 20 s, the registry's own limit is
    // the time-out of 30 s, twice that for a Manager's name), and the registry's shutdown stops
    // the wait at once. "pinned by name": the poll waits for the address of the name; "found by
    // DNS": the admission does; "found by announcement": the admission waits for the name of the
    // Manager's address.
    void shutdownWithUnresolvableManagerIsBounded_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("pinned by name") << QStringLiteral("pinned");
        QTest::newRow("found by DNS") << QStringLiteral("dns");
        QTest::newRow("found by announcement") << QStringLiteral("passive");
    }

    void shutdownWithUnresolvableManagerIsBounded()
    {
        QFETCH(QString, way);
        constexpr int kTimeoutSeconds = 30;
        CMonitoringSettings settings = QuietSettings();
        settings.SetSendRecvTimeout(kTimeoutSeconds);
        settings.EnableDnsSearch(way == QLatin1String("dns"));
        settings.EnablePassiveSearch(way == QLatin1String("passive"));
        settings.SetPassiveSearchPort(kPassiveSearchPort);
        StandinManager manager;
        if (way == QLatin1String("passive")) {
            StartOnPeer(manager, kPeerAddress);
            if (QTest::currentTestFailed())
                return;
        }
        // The lookups under way before, given up by an earlier row and still running (each of
        // another name or address, so the registry's own is a new one).
        const std::size_t forwardBefore = BoundedLookup::Running<std::vector<sockaddr_in>>();
        const std::size_t reverseBefore = BoundedLookup::Running<std::string>();
        QElapsedTimer clock;
        {
            CAgentManager registry(settings, nullptr);
            registry.Start();
            if (way == QLatin1String("pinned")) {
                // Another port than the DNS record's: a lookup of its own.
                registry.MergeAsync(
                    std::vector<CBoundAgentRecord>{CBoundAgentRecord(kMuteName, kMutePort + 1, QString())});
                QTRY_COMPARE(registry.GetAgents().size(), size_t(1));
            }
            if (way == QLatin1String("passive"))
                QTRY_VERIFY_WITH_TIMEOUT(BoundedLookup::Running<std::string>() > reverseBefore, 10000);
            else
                QTRY_VERIFY_WITH_TIMEOUT(BoundedLookup::Running<std::vector<sockaddr_in>>() > forwardBefore, 10000);
            QVERIFY(registry.GetAgents().size() == (way == QLatin1String("pinned") ? 1u : 0u));
            clock.start();
        }
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    }

    // A registry shut down with lookups of its own under way stops those, not the lookups of the
    // registry after it.
    void laterRegistryNamesItsManagers()
    {
        {
            CAgentManager earlier(QuietSettings(), nullptr);
            earlier.Start();
            earlier.MergeAsync(std::vector<CBoundAgentRecord>{CBoundAgentRecord(kMuteName, kMutePort, QString())});
            QTRY_COMPARE(earlier.GetAgents().size(), size_t(1));
            QTest::qWait(300);
        }
        StandinManager manager;
        std::unique_ptr<CAgentManager> registry;
        FindOnPeer(manager, registry);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(registry->GetAgents().front().GetHostName(), kPeerAddress);
    }

    // After every test that needs names: the second row shuts the process's lookups down.
    // "named": the reverse lookup of the Manager's address never ends in time, and the Manager is
    // named by its address, as a lookup that finds no name names it. "nameless": no name can be
    // had at all; it shows as "Неизвестно", with an empty host. Either is selectable by the host
    // and port the window passes: only an empty host with port 0 selects nothing.
    void foundManagerIsSelectable_data()
    {
        QTest::addColumn<bool>("lookupsShutDown");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("displayName");
        QTest::newRow("named") << false << kPeerAddress << kPeerAddress;
        QTest::newRow("nameless") << true << QString() << QStringLiteral("Неизвестно");
    }

    void foundManagerIsSelectable()
    {
        QFETCH(bool, lookupsShutDown);
        QFETCH(QString, host);
        QFETCH(QString, displayName);
        if (lookupsShutDown)
            CNameInfoGetter::Instance()->Shutdown();
        StandinManager manager;
        std::unique_ptr<CAgentManager> registry;
        FindOnPeer(manager, registry);
        if (QTest::currentTestFailed())
            return;
        const CAgentVisibleInfo agent = registry->GetAgents().front();
        VerifySelectable(*registry, agent.GetHostName(), agent.GetPort());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(agent.GetHostName(), host);
        QCOMPARE(agent.GetDisplayName(), displayName);
    }

    // Managers on two computers, both without a name and serving the same port, show as two
    // "Неизвестно" rows, and the window passes the same empty host and port for either: the
    // first of them is the one selected. The other keeps its long interval: its Manager gone, it
    // is not polled and stays online, while the first brings its clients every second.
    void oneOfTwoNamelessManagersOnOnePortIsSelected()
    {
        CNameInfoGetter::Instance()->Shutdown();
        StandinManager first;
        std::unique_ptr<CAgentManager> registry;
        FindOnPeer(first, registry);
        if (QTest::currentTestFailed())
            return;
        StandinManager second;
        StartOnPeer(second, kThirdAddress, first.Port());
        if (QTest::currentTestFailed())
            return;
        QVERIFY(WaitForAgents(*registry, 2, 20000));
        const std::vector<CAgentVisibleInfo> agents = registry->GetAgents();
        QVERIFY(agents[0].IsMyGuid(test_support::ToGuid(first.Guid())));
        QVERIFY(agents[1].IsMyGuid(test_support::ToGuid(second.Guid())));
        for (const CAgentVisibleInfo& agent : agents) {
            QCOMPARE(agent.GetHostName(), QString());
            QCOMPARE(agent.GetPort(), first.Port());
        }
        second.Stop();

        QSignalSpy clients(registry.get(), &CAgentManager::ClientsUpdated);
        registry->SelectAgent(QString(), first.Port());
        QTRY_VERIFY_WITH_TIMEOUT(clients.count() >= 2, 6000);
        const std::vector<CAgentVisibleInfo> after = registry->GetAgents();
        QCOMPARE(after.size(), size_t(2));
        QVERIFY(after[0].IsOnline() && !after[0].IsLagging());
        QVERIFY2(after[1].IsOnline() && !after[1].IsLagging(), "the second was polled as selected too");
    }

    // 140 Managers pinned by names that never resolve hold every place among the lookups for
    // as long as the resolver waits. A Manager pinned by its address needs no lookup: it answers
    // at its first poll, the only one within the test.
    void addressPinnedManagerAnswersWhileLookupsAreFull()
    {
        StandinManager manager;
        manager.SetNetworkNamespace(qEnvironmentVariable("VNT_PEER_NETNS"));
        QVERIFY2(manager.Start({QStringLiteral("--listen"), kPeerAddress + QStringLiteral(":0"),
                                QStringLiteral("--generate"), QStringLiteral("2")}),
                 qPrintable(manager.Error()));
        CMonitoringSettings settings = QuietSettings();
        settings.SetSendRecvTimeout(5);
        settings.SetUpdateUnselectedInterval(600);
        CAgentManager registry(settings, nullptr);
        registry.Start();
        std::vector<CBoundAgentRecord> pinned;
        for (int i = 0; i < 140; ++i)
            pinned.emplace_back(QStringLiteral("nowhere%1.example.lan").arg(i), quint16(7000 + i), QString());
        registry.MergeAsync(pinned);
        QTRY_COMPARE_WITH_TIMEOUT(BoundedLookup::Threads(), BoundedLookup::kMaxRunning, 10000);

        pinned.emplace_back(kPeerAddress, manager.Port(), QString());
        registry.MergeAsync(pinned);
        QTRY_COMPARE_WITH_TIMEOUT(registry.GetAgents().size(), pinned.size(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(FindByPort(registry.GetAgents(), manager.Port())->IsOnline(), 3000);
        const std::vector<CAgentVisibleInfo> agents = registry.GetAgents();
        const CAgentVisibleInfo* agent = FindByPort(agents, manager.Port());
        QCOMPARE(agent->GetHostName(), kPeerAddress);
        QVERIFY(!agent->IsLagging());
        QCOMPARE(BoundedLookup::Threads(), BoundedLookup::kMaxRunning);
    }

    void cleanupTestCase()
    {
        CNameInfoGetter::Instance()->Shutdown();
    }

private:
    // A Manager on the peer, at address and port (0: a free one), that announces itself to the
    // test's passive-search port from address.
    static void StartOnPeer(StandinManager& manager, const QString& address, quint16 port = 0)
    {
        manager.SetNetworkNamespace(qEnvironmentVariable("VNT_PEER_NETNS"));
        QVERIFY2(manager.Start({QStringLiteral("--listen"), QStringLiteral("%1:%2").arg(address).arg(port),
                                QStringLiteral("--generate"), QStringLiteral("2"), QStringLiteral("--announce"),
                                QStringLiteral("10.77.0.1:%1").arg(kPassiveSearchPort),
                                QStringLiteral("--announce-interval"), QStringLiteral("200")}),
                 qPrintable(manager.Error()));
    }

    // A Manager on the peer that announces itself to the test's passive-search port, and a
    // registry that has found it.
    static void FindOnPeer(StandinManager& manager, std::unique_ptr<CAgentManager>& registry)
    {
        StartOnPeer(manager, kPeerAddress);
        if (QTest::currentTestFailed())
            return;
        CMonitoringSettings settings = QuietSettings();
        // Polled every 10 minutes unless selected (every second).
        settings.SetUpdateUnselectedInterval(600);
        settings.EnablePassiveSearch(true);
        settings.SetPassiveSearchPort(kPassiveSearchPort);
        registry = std::make_unique<CAgentManager>(settings, nullptr);
        registry->Start();
        QVERIFY(WaitForAgents(*registry, 1, 20000));
    }

    // Selected by host and port, the one entry is polled every second, and its clients reach the
    // window; once nothing is selected (empty host, port 0) they no longer do.
    static void VerifySelectable(CAgentManager& registry, const QString& host, quint16 port)
    {
        QSignalSpy clients(&registry, &CAgentManager::ClientsUpdated);
        registry.SelectAgent(host, port);
        QTRY_VERIFY_WITH_TIMEOUT(clients.count() >= 2, 6000);
        registry.SelectAgent(QString(), 0);
        QTest::qWait(300);
        clients.clear();
        QTest::qWait(1500);
        QCOMPARE(clients.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAgentManagerMuteDns)
#include "tst_agentmanager_mutedns.moc"
