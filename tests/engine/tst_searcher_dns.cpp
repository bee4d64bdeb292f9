// DNS search against a real DNS server: dnsmasq in a namespace of its own, reached over a veth
// pair from the namespace this program runs in (tests/support/netns-dns-setup.sh). The
// server holds three SRV records of the Manager service in "example.lan", of priorities
// 10, 20 and 30, and one under the bare service name "_dedezu._tcp".
#include "engine/MonitoringSettings.h"
#include "engine/Searcher.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

namespace {

constexpr int kWaitMs = 5000;

CMonitoringSettings DnsOnly()
{
    CMonitoringSettings settings;
    settings.EnablePassiveSearch(false);
    settings.EnableActiveSearch(false);
    settings.EnableDnsSearch(true);
    settings.SetSearchInterval(60);
    return settings;
}

// Waits until spy holds at least count signals; bounded.
bool WaitForCount(QSignalSpy& spy, int count)
{
    for (int attempt = 0; attempt < 3 && spy.count() < count; ++attempt)
        spy.wait(kWaitMs);
    return spy.count() >= count;
}

QStringList Reports(const QSignalSpy& spy)
{
    QStringList reports;
    for (const QList<QVariant>& report : spy)
        reports << report.at(0).toString() + QLatin1Char(':') + QString::number(report.at(1).toUInt());
    return reports;
}

} // namespace

class TestSearcherDns : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void serviceRecordsReportedInOrderEveryCycle();
    void emptyDomainLooksUpTheBareServiceName();
};

void TestSearcherDns::init()
{
    if (geteuid() != 0)
        QSKIP("needs root: the DNS server runs in network namespaces the test fixture creates");
    if (qEnvironmentVariableIsEmpty("VNT_NETNS"))
        QSKIP("not inside the DNS test namespace (run through ctest, which sets it up)");
}

void TestSearcherDns::serviceRecordsReportedInOrderEveryCycle()
{
    QCOMPARE(QHostInfo::localDomainName(), QStringLiteral("example.lan"));
    CSearcher searcher;
    searcher.SetSettings(DnsOnly());
    QSignalSpy found(&searcher, &CSearcher::FoundManagerByDns);
    searcher.Begin();
    QVERIFY(WaitForCount(found, 3));
    const QStringList expected{QStringLiteral("mgr1.example.lan:6001"), QStringLiteral("mgr2.example.lan:6002"),
                               QStringLiteral("mgr3.example.lan:6003")};
    QCOMPARE(Reports(found), expected);

    // The searcher keeps no list: the next cycle reports the same Managers again.
    found.clear();
    searcher.Pulse();
    QVERIFY(WaitForCount(found, 3));
    QCOMPARE(Reports(found), expected);
    searcher.Terminate();
}

void TestSearcherDns::emptyDomainLooksUpTheBareServiceName()
{
    // The resolver reads its domain once per process, LOCALDOMAIN before resolv.conf (empty
    // means none), so this case runs in a copy of this program started with it.
    if (!qEnvironmentVariableIsSet("LOCALDOMAIN")) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LOCALDOMAIN"), QString());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(QTest::currentTestFunction())});
        QVERIFY(child.waitForStarted(kWaitMs));
        if (!child.waitForFinished(3 * kWaitMs)) {
            child.kill();
            child.waitForFinished(kWaitMs);
            QFAIL("the copy of the test with an empty domain did not finish");
        }
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        return;
    }

    QCOMPARE(QHostInfo::localDomainName(), QString());
    CSearcher searcher;
    searcher.SetSettings(DnsOnly());
    QSignalSpy found(&searcher, &CSearcher::FoundManagerByDns);
    searcher.Begin();
    QVERIFY(WaitForCount(found, 1));
    QCOMPARE(Reports(found), QStringList{QStringLiteral("bare.example.lan:6100")});
    searcher.Terminate();
}

QTEST_GUILESS_MAIN(TestSearcherDns)
#include "tst_searcher_dns.moc"
