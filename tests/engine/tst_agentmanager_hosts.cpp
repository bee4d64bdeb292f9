// The registry against stand-in Managers on a second computer: a network namespace of its own
// (VNT_PEER_NETNS) at 10.77.0.2, joined to the test's namespace by a veth pair and named
// peer.example.lan in the test's hosts file. Nothing found there is local, so every admission
// runs its whole course: the name, the GUID and the host-and-port tests.

#include "engine/AgentManager.h"
#include "engine/BoundAgent.h"
#include "engine/NameInfoGetter.h"
#include "tests/support/RegistryTestSupport.h"
#include "tests/support/StandinManager.h"

#include <QHash>
#include <QtTest>

#include <utility>
#include <vector>

using test_support::FindByPort;
using test_support::QuietSettings;
using test_support::StandinManager;
using test_support::ToGuid;
using test_support::WaitForAgents;

namespace {

const QString kPeerAddress = QStringLiteral("10.77.0.2");
const QString kPeerName = QStringLiteral("peer.example.lan");
// Ports of the searches: nothing else listens in these namespaces.
constexpr quint16 kActiveSearchPort = 15555;
constexpr quint16 kPassiveSearchPort = 22222;
const QString kSharedGuid = QStringLiteral("6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b01");

} // namespace

class TestAgentManagerHosts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VNT_NETNS") || qEnvironmentVariableIsEmpty("VNT_PEER_NETNS"))
            QSKIP("needs the two-computer fixture (run as root through run-in-netns.sh --state)");
        peerNetns = qEnvironmentVariable("VNT_PEER_NETNS");
    }

    void managersOnOneHostAreEachAnEntry()
    {
        // Three Managers on the peer answer every broadcast: two services of one program and a
        // second program.
        const QString searchPort = QString::number(kActiveSearchPort);
        StandinManager pair;
        StandinManager single;
        QVERIFY2(StartOnPeer(pair, {QStringLiteral("--ports"), QStringLiteral("2"), QStringLiteral("--answer-search"),
                                    searchPort, QStringLiteral("--generate"), QStringLiteral("2")}),
                 qPrintable(pair.Error()));
        QVERIFY2(StartOnPeer(single, {QStringLiteral("--answer-search"), searchPort, QStringLiteral("--generate"),
                                      QStringLiteral("3")}),
                 qPrintable(single.Error()));

        CMonitoringSettings settings = QuietSettings();
        settings.EnableActiveSearch(true);
        settings.SetActiveSearchPort(kActiveSearchPort);
        // Cycles only when asked for.
        settings.SetSearchInterval(600);
        CAgentManager registry(settings, nullptr);
        registry.Start();
        // One cycle admits every Manager that answered it.
        QVERIFY2(WaitForAgents(registry, 3), qPrintable(QStringLiteral("%1 entries").arg(registry.GetAgents().size())));
        for (int i = 0; i < 2; ++i) {
            registry.Pulse();
            QTest::qWait(500);
        }
        const auto agents = registry.GetAgents();
        QCOMPARE(agents.size(), size_t(3));
        const std::vector<std::pair<const StandinManager*, int>> expected{{&pair, 0}, {&pair, 1}, {&single, 0}};
        for (const auto& [manager, index] : expected) {
            const CAgentVisibleInfo* agent = FindByPort(agents, manager->Ports().at(index));
            QVERIFY(agent);
            QVERIFY(agent->IsMyGuid(ToGuid(manager->GuidOf(index))));
            QCOMPARE(agent->GetHostName(), kPeerName);
            QVERIFY(!agent->IsLocal());
            QVERIFY(!agent->IsBound());
            QVERIFY(agent->IsOnline());
        }
        QCOMPARE(registry.GetClients(ToGuid(single.Guid())).size(), size_t(3));
    }

    // Two Managers on the peer, A and B, share one GUID. Pins name a Manager by its letter
    // (pinned by the peer's name) or its letter and "@address" (pinned by the peer's address);
    // "found" lets A's announcements in. What remains is pinned, one entry a pin.
    void pinnedAndFoundTwinsEndAsThePins_data()
    {
        QTest::addColumn<QStringList>("firstPins");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("laterPins");
        QTest::addColumn<QStringList>("remaining");
        const QString a = QStringLiteral("A");
        const QString aByAddress = QStringLiteral("A@address");
        const QString b = QStringLiteral("B");
        QTest::newRow("found, then pinned by name") << QStringList{} << true << QStringList{a} << QStringList{a};
        QTest::newRow("found, then pinned by address")
            << QStringList{} << true << QStringList{aByAddress} << QStringList{aByAddress};
        QTest::newRow("found, then its twin pinned") << QStringList{} << true << QStringList{b} << QStringList{b};
        QTest::newRow("pinned, then found again") << QStringList{a} << true << QStringList{} << QStringList{a};
        QTest::newRow("pinned, then its twin found") << QStringList{b} << true << QStringList{} << QStringList{b};
        QTest::newRow("two pinned twins both stay") << QStringList{a, b} << false << QStringList{} << QStringList{a, b};
        QTest::newRow("one of two pinned twins unpinned")
            << QStringList{a, b} << false << QStringList{b} << QStringList{b};
    }

    void pinnedAndFoundTwinsEndAsThePins()
    {
        QFETCH(QStringList, firstPins);
        QFETCH(bool, found);
        QFETCH(QStringList, laterPins);
        QFETCH(QStringList, remaining);

        // A announces itself all along; the registry hears it once passive search is on.
        StandinManager a;
        StandinManager b;
        QVERIFY2(StartOnPeer(a, {QStringLiteral("--guid"), kSharedGuid, QStringLiteral("--announce"),
                                 QStringLiteral("10.77.0.1:%1").arg(kPassiveSearchPort),
                                 QStringLiteral("--announce-interval"), QStringLiteral("100")}),
                 qPrintable(a.Error()));
        QVERIFY2(StartOnPeer(b, {QStringLiteral("--guid"), kSharedGuid}), qPrintable(b.Error()));
        ports = {{QStringLiteral("A"), a.Port()}, {QStringLiteral("B"), b.Port()}};

        CMonitoringSettings settings = QuietSettings();
        settings.SetPassiveSearchPort(kPassiveSearchPort);
        CAgentManager registry(settings, nullptr);
        registry.Start();
        if (!firstPins.isEmpty()) {
            registry.MergeAsync(Records(firstPins));
            QVERIFY(WaitForAgents(registry, size_t(firstPins.size())));
        }
        if (found) {
            settings.EnablePassiveSearch(true);
            registry.SetMonitoringSettings(settings);
            registry.Pulse();
            if (firstPins.isEmpty())
                QVERIFY(WaitForAgents(registry, 1));
        }
        if (!laterPins.isEmpty())
            registry.MergeAsync(Records(laterPins));

        QTRY_VERIFY_WITH_TIMEOUT(HoldsExactly(registry, remaining), 8000);
        // A's announcements keep coming, its entries keep polling: nothing changes any more.
        QTest::qWait(700);
        QVERIFY(HoldsExactly(registry, remaining));
        QVERIFY(!registry.GetClients(ToGuid(QByteArray::fromHex(kSharedGuid.toLatin1()))).empty());
    }

    void cleanupTestCase()
    {
        CNameInfoGetter::Instance()->Shutdown();
    }

private:
    bool StartOnPeer(StandinManager& manager, const QStringList& args)
    {
        manager.SetNetworkNamespace(peerNetns);
        return manager.Start(QStringList{QStringLiteral("--listen"), kPeerAddress + QStringLiteral(":0")} + args);
    }

    // "A" pins A by the peer's name, "A@address" by its address.
    std::pair<QString, quint16> PinOf(const QString& label) const
    {
        const QStringList parts = label.split(QLatin1Char('@'));
        const QString host = parts.size() > 1 ? kPeerAddress : kPeerName;
        return {host, ports.value(parts.first())};
    }

    std::vector<CBoundAgentRecord> Records(const QStringList& labels) const
    {
        std::vector<CBoundAgentRecord> records;
        for (const QString& label : labels) {
            const auto [host, port] = PinOf(label);
            records.emplace_back(host, port, QString());
        }
        return records;
    }

    // The registry holds one pinned, online entry for each of these pins and nothing else.
    bool HoldsExactly(const CAgentManager& registry, const QStringList& labels) const
    {
        const auto agents = registry.GetAgents();
        if (agents.size() != size_t(labels.size()))
            return false;
        for (const QString& label : labels) {
            const auto [host, port] = PinOf(label);
            const CAgentVisibleInfo* agent = FindByPort(agents, port);
            if (!agent || !agent->IsBound() || !agent->IsOnline() || agent->GetHostName() != host)
                return false;
        }
        return true;
    }

    QString peerNetns;
    QHash<QString, quint16> ports;
};

QTEST_GUILESS_MAIN(TestAgentManagerHosts)
#include "tst_agentmanager_hosts.moc"
