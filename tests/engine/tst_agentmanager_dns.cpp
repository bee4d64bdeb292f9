// The registry admitting a Manager found by its DNS SRV record. Runs in the client namespace of
// the private DNS fixture, where "_dedezu._tcp.example.lan" names mgr1.example.lan (10.77.0.11)
// at port 6001, among others that do not answer.

#include "engine/AgentManager.h"
#include "engine/NameInfoGetter.h"
#include "tests/support/StandinManager.h"

#include <QProcess>
#include <QtTest>

#include <cstring>

namespace {

bool Ip(const QStringList& args)
{
    return QProcess::execute(QStringLiteral("ip"), args) == 0;
}

} // namespace

class TestAgentManagerDns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VNT_NETNS"))
            QSKIP("needs the private DNS fixture (run as root through run-in-netns.sh --state)");
        // mgr1's address lives here, so the stand-in can serve it.
        QVERIFY(Ip({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.77.0.11/32"),
                    QStringLiteral("dev"), QStringLiteral("lo")}));
        added = true;
    }

    void dnsRecordAdmitsItsManagerOnce()
    {
        test_support::StandinManager manager;
        QVERIFY2(manager.Start({QStringLiteral("--listen"), QStringLiteral("10.77.0.11:6001"),
                                QStringLiteral("--generate"), QStringLiteral("2")}),
                 qPrintable(manager.Error()));
        CMonitoringSettings settings;
        settings.EnablePassiveSearch(false);
        settings.EnableActiveSearch(false);
        settings.EnableDnsSearch(true);
        settings.SetSearchInterval(1);
        settings.SetSendRecvTimeout(1);
        CAgentManager registry(settings, nullptr);
        registry.Start();
        QTRY_COMPARE_WITH_TIMEOUT(registry.GetAgents().size(), size_t(1), 10000);
        // Found again in later cycles (the other records never answer): still one entry.
        for (int i = 0; i < 3; ++i) {
            registry.Pulse();
            QTest::qWait(400);
        }
        const auto agents = registry.GetAgents();
        QCOMPARE(agents.size(), size_t(1));
        QCOMPARE(agents[0].GetPort(), quint16(6001));
        CAgentManager::Guid guid{};
        std::memcpy(guid.data(), manager.Guid().constData(), guid.size());
        QVERIFY(agents[0].IsMyGuid(guid));
        QCOMPARE(registry.GetClients(guid).size(), size_t(2));
    }

    void cleanupTestCase()
    {
        if (added)
            Ip({QStringLiteral("addr"), QStringLiteral("del"), QStringLiteral("10.77.0.11/32"), QStringLiteral("dev"),
                QStringLiteral("lo")});
        CNameInfoGetter::Instance()->Shutdown();
    }

private:
    bool added = false;
};

QTEST_GUILESS_MAIN(TestAgentManagerDns)
#include "tst_agentmanager_dns.moc"
