// The registry with a slow name server: the private DNS fixture in its slow mode, where every
// name under many.example.lan is the second computer (10.77.0.2, VNT_PEER_NETNS) and each answer
// takes about a second. Many Managers pinned by name look their names up at once, far more than
// may run at the same time.

#include "engine/AgentManager.h"
#include "engine/BoundAgent.h"
#include "engine/BoundedLookup.h"
#include "engine/NameInfoGetter.h"
#include "tests/support/RegistryTestSupport.h"
#include "tests/support/StandinManager.h"

#include <QElapsedTimer>
#include <QtTest>

#include <vector>

using test_support::QuietSettings;
using test_support::StandinManager;
using test_support::WaitForAgents;

namespace {

const QString kPeerAddress = QStringLiteral("10.77.0.2");
constexpr int kManagers = 300;

} // namespace

class TestAgentManagerSlowDns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VNT_NETNS") || qEnvironmentVariableIsEmpty("VNT_PEER_NETNS"))
            QSKIP("needs the slow DNS fixture (run as root through run-in-netns.sh --state)");
    }

    // Managers pinned by name, more than twice as many as lookups may run at once: the lookups
    // past the cap wait for a place instead of failing their polls, so every Manager answers at
    // its first poll. A second poll would come only after the interval.
    void manyManagersPinnedByNameAnswerAtTheirFirstPoll()
    {
        QVERIFY(kManagers > int(2 * BoundedLookup::kMaxRunning));
        StandinManager managers;
        managers.SetNetworkNamespace(qEnvironmentVariable("VNT_PEER_NETNS"));
        QVERIFY2(managers.Start({QStringLiteral("--listen"), kPeerAddress + QStringLiteral(":0"),
                                 QStringLiteral("--ports"), QString::number(kManagers),
                                 QStringLiteral("--generate"), QStringLiteral("2")},
                                20000),
                 qPrintable(managers.Error()));
        const QVector<quint16> ports = managers.Ports();
        QCOMPARE(ports.size(), kManagers);

        constexpr int kTimeoutSeconds = 10;
        CMonitoringSettings settings = QuietSettings();
        settings.SetSendRecvTimeout(kTimeoutSeconds);
        settings.SetUpdateUnselectedInterval(600);
        CAgentManager registry(settings, nullptr);
        registry.Start();
        std::vector<CBoundAgentRecord> pinned;
        for (int i = 0; i < kManagers; ++i)
            pinned.emplace_back(QStringLiteral("m%1.many.example.lan").arg(i), ports[i], QString());
        QElapsedTimer clock;
        clock.start();
        registry.MergeAsync(pinned);
        QVERIFY2(WaitForAgents(registry, kManagers, (kTimeoutSeconds + 5) * 1000),
                 qPrintable(QStringLiteral("%1 of %2 online after %3 ms")
                                .arg(OnlineCount(registry))
                                .arg(kManagers)
                                .arg(clock.elapsed())));
        qInfo("%d Managers pinned by name online after %lld ms", kManagers, clock.elapsed());
    }

    void cleanupTestCase()
    {
        CNameInfoGetter::Instance()->Shutdown();
    }

private:
    static int OnlineCount(CAgentManager& registry)
    {
        int online = 0;
        for (const CAgentVisibleInfo& agent : registry.GetAgents())
            online += agent.IsOnline() ? 1 : 0;
        return online;
    }
};

QTEST_GUILESS_MAIN(TestAgentManagerSlowDns)
#include "tst_agentmanager_slowdns.moc"
