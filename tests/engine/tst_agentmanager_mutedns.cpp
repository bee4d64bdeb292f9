// The registry with a name server that never answers: the private DNS fixture in its mute mode,
// where every name lookup of the test's namespace waits about 10 s (20 s for a name tried with
// the search domain too) and only the SRV record "_dedezu._tcp.example.lan" (mute.example.lan at
// port 6004) is answered. Stand-in Managers run on the second computer (VNT_PEER_NETNS, at
// 10.77.0.2), so none of them is local and each one's name is looked up.

#include "engine/AgentManager.h"
#include "engine/BoundAgent.h"
#include "engine/NameInfoGetter.h"
#include "tests/support/QueuedRelay.h"
#include "tests/support/RegistryTestSupport.h"
#include "tests/support/StandinManager.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using test_support::FindByPort;
using test_support::QueuedRelay;
using test_support::QuietSettings;
using test_support::StandinManager;
using test_support::WaitForAgents;

namespace {

const QString kPeerAddress = QStringLiteral("10.77.0.2");
constexpr quint16 kPassiveSearchPort = 22222;
// The name and port of the SRV record; no address is ever given for the name.
const QString kMuteName = QStringLiteral("mute.example.lan");
constexpr quint16 kMutePort = 6004;

// A 1 s time-out; found Managers polled every 10 minutes unless selected (every second).
CMonitoringSettings SlowUnselectedSettings()
{
    CMonitoringSettings settings = QuietSettings();
    settings.SetUpdateUnselectedInterval(600);
    settings.SetPassiveSearchPort(kPassiveSearchPort);
    return settings;
}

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

    // The reverse lookup of the Manager's address never ends in time: it is named by its address,
    // as a lookup that finds no name names it, and selecting it gives it the short interval.
    void foundManagerIsNamedAndSelectable()
    {
        StandinManager manager;
        QVERIFY2(StartAnnouncing(manager), qPrintable(manager.Error()));
        CMonitoringSettings settings = SlowUnselectedSettings();
        settings.EnablePassiveSearch(true);
        CAgentManager registry(settings, nullptr);
        registry.Start();
        QVERIFY(WaitForAgents(registry, 1, 20000));
        const CAgentVisibleInfo agent = registry.GetAgents().front();

        // As the window asks for it: the host and port of the selected row.
        QSignalSpy clients(&registry, &CAgentManager::ClientsUpdated);
        registry.SelectAgent(agent.GetHostName(), agent.GetPort());
        QTRY_VERIFY_WITH_TIMEOUT(clients.count() >= 2, 6000);

        QCOMPARE(agent.GetHostName(), kPeerAddress);
        QCOMPARE(agent.GetDisplayName(), kPeerAddress);
    }

    // A Manager whose address is never given: every lookup of its name waits, and shutdown does
    // not wait for them beyond the time-out and a second.
    void shutdownWithUnresolvableManagerIsBounded_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::newRow("pinned by name") << true;
        QTest::newRow("found by DNS") << false;
    }

    void shutdownWithUnresolvableManagerIsBounded()
    {
        QFETCH(bool, pinned);
        // Long enough that the lookup is still under way when the registry goes.
        constexpr int kTimeoutSeconds = 5;
        CMonitoringSettings settings = QuietSettings();
        settings.SetSendRecvTimeout(kTimeoutSeconds);
        settings.EnableDnsSearch(!pinned);
        QElapsedTimer clock;
        {
            CAgentManager registry(settings, nullptr);
            registry.Start();
            if (pinned) {
                registry.MergeAsync(std::vector<CBoundAgentRecord>{CBoundAgentRecord(kMuteName, kMutePort, QString())});
                QTRY_COMPARE(registry.GetAgents().size(), size_t(1));
            }
            // The first poll (or the admission) is now inside the lookup of mute.example.lan.
            QTest::qWait(1000);
            clock.start();
        }
        QVERIFY2(clock.elapsed() < (kTimeoutSeconds + 1) * 1000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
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
        QVERIFY2(StartAnnouncing(manager), qPrintable(manager.Error()));
        CMonitoringSettings settings = SlowUnselectedSettings();
        settings.EnablePassiveSearch(true);
        CAgentManager registry(settings, nullptr);
        registry.Start();
        QVERIFY(WaitForAgents(registry, 1, 20000));
        QCOMPARE(registry.GetAgents().front().GetHostName(), kPeerAddress);
    }

    // Last: it shuts the process's lookups down. A Manager whose name cannot be had at all shows
    // as "Неизвестно" with an empty host, and is selectable all the same by that empty host and
    // its port; nothing is selected only with an empty host and port 0.
    void namelessManagerIsSelectable()
    {
        CNameInfoGetter::Instance()->Shutdown();
        StandinManager manager;
        QVERIFY2(StartAnnouncing(manager), qPrintable(manager.Error()));
        CMonitoringSettings settings = SlowUnselectedSettings();
        settings.EnablePassiveSearch(true);
        CAgentManager registry(settings, nullptr);
        registry.Start();
        QVERIFY(WaitForAgents(registry, 1, 20000));
        const CAgentVisibleInfo agent = registry.GetAgents().front();
        QVERIFY(agent.GetHostName().isEmpty());
        QCOMPARE(agent.GetDisplayName(), QStringLiteral("Неизвестно"));

        QSignalSpy clients(&registry, &CAgentManager::ClientsUpdated);
        registry.SelectAgent(QString(), agent.GetPort());
        QTRY_VERIFY_WITH_TIMEOUT(clients.count() >= 2, 6000);

        registry.SelectAgent(QString(), 0);
        QTest::qWait(300);
        clients.clear();
        QTest::qWait(1500);
        QCOMPARE(clients.count(), 0);
    }

    void cleanupTestCase()
    {
        CNameInfoGetter::Instance()->Shutdown();
    }

private:
    // A Manager on the peer that announces itself to the test's passive-search port.
    static bool StartAnnouncing(StandinManager& manager)
    {
        manager.SetNetworkNamespace(qEnvironmentVariable("VNT_PEER_NETNS"));
        return manager.Start({QStringLiteral("--listen"), kPeerAddress + QStringLiteral(":0"), QStringLiteral("--generate"),
                              QStringLiteral("2"), QStringLiteral("--announce"),
                              QStringLiteral("10.77.0.1:%1").arg(kPassiveSearchPort), QStringLiteral("--announce-interval"),
                              QStringLiteral("200")});
    }
};

QTEST_GUILESS_MAIN(TestAgentManagerMuteDns)
#include "tst_agentmanager_mutedns.moc"
