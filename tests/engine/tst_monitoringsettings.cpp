/*
 * Checks the monitoring-settings record in four ways: its defaults, that every setter keeps any
 * value including the extremes, which fields take part in equality, and the two static
 * seconds-to-milliseconds helpers with their clamping. The equality and conversion cases are
 * data-driven, so each row runs through one shared check.
 */
#include "engine/MonitoringSettings.h"

#include <QtTest>

// Lets QTest::addColumn and QFETCH carry whole CMonitoringSettings values in the rows of
// equality_data.
Q_DECLARE_METATYPE(CMonitoringSettings)

class TestMonitoringSettings : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void settersStoreAnyValue();
    void equality_data();
    void equality();
    void milliseconds_data();
    void milliseconds();
};

// A default record has both searches and both DNS switches on, with passive port 22222, active
// port 5555, intervals of 10, 2 and 15, and a time-out of 10.
void TestMonitoringSettings::defaults()
{
    const CMonitoringSettings s;
    QCOMPARE(s.IsPassiveSearchEnabled(), true);
    QCOMPARE(s.GetPassiveSearchPort(), static_cast<unsigned short>(22222));
    QCOMPARE(s.IsActiveSearchEnabled(), true);
    QCOMPARE(s.GetActiveSearchPort(), static_cast<unsigned short>(5555));
    QCOMPARE(s.IsDnsSearchEnabled(), true);
    QCOMPARE(s.GetSearchInterval(), 10u);
    QCOMPARE(s.GetUpdateSelectedInterval(), 2u);
    QCOMPARE(s.GetUpdateUnselectedInterval(), 15u);
    QCOMPARE(s.IsDnsResolveEnabled(), true);
    QCOMPARE(s.GetSendRecvTimeout(), 10u);
}

// The record limits nothing: the settings store decides what it accepts from the file.
void TestMonitoringSettings::settersStoreAnyValue()
{
    CMonitoringSettings s;
    s.EnablePassiveSearch(false);
    s.SetPassiveSearchPort(0);
    s.EnableActiveSearch(false);
    s.SetActiveSearchPort(65535);
    s.EnableDnsSearch(false);
    s.SetSearchInterval(0);
    s.SetUpdateSelectedInterval(0);
    // 4000000000 is above INT_MAX but fits in unsigned int, so reading it back unchanged shows the
    // field is unsigned and not clamped when stored.
    s.SetUpdateUnselectedInterval(4000000000u);
    s.EnableDnsResolve(false);
    s.SetSendRecvTimeout(0);
    QCOMPARE(s.IsPassiveSearchEnabled(), false);
    QCOMPARE(s.GetPassiveSearchPort(), static_cast<unsigned short>(0));
    QCOMPARE(s.IsActiveSearchEnabled(), false);
    QCOMPARE(s.GetActiveSearchPort(), static_cast<unsigned short>(65535));
    QCOMPARE(s.IsDnsSearchEnabled(), false);
    QCOMPARE(s.GetSearchInterval(), 0u);
    QCOMPARE(s.GetUpdateSelectedInterval(), 0u);
    QCOMPARE(s.GetUpdateUnselectedInterval(), 4000000000u);
    QCOMPARE(s.IsDnsResolveEnabled(), false);
    QCOMPARE(s.GetSendRecvTimeout(), 0u);

    // The copy must compare equal and keep the out-of-int value.
    CMonitoringSettings copy = s;
    QVERIFY(copy == s);
    QCOMPARE(copy.GetUpdateUnselectedInterval(), 4000000000u);
}

// The rows show what equality compares: the enable flags, and a port only while its search is on.
// The three intervals and the time-out never count.
void TestMonitoringSettings::equality_data()
{
    QTest::addColumn<CMonitoringSettings>("a");
    QTest::addColumn<CMonitoringSettings>("b");
    QTest::addColumn<bool>("equal");

    const CMonitoringSettings d;
    QTest::newRow("defaults") << d << d << true;

    {
        CMonitoringSettings a, b;
        a.EnablePassiveSearch(false);
        b.EnablePassiveSearch(false);
        a.SetPassiveSearchPort(22222);
        b.SetPassiveSearchPort(40000);
        // Passive search is off on both sides, so ports 22222 and 40000 are ignored and the
        // records are equal.
        QTest::newRow("passive off, ports differ") << a << b << true;
        a.EnablePassiveSearch(true);
        b.EnablePassiveSearch(true);
        // Both records are the same except the flag, which now makes the differing ports count.
        QTest::newRow("passive on, ports differ") << a << b << false;
    }
    {
        CMonitoringSettings a, b;
        a.EnableActiveSearch(false);
        b.EnableActiveSearch(false);
        a.SetActiveSearchPort(1);
        b.SetActiveSearchPort(2);
        QTest::newRow("active off, ports differ") << a << b << true;
        a.EnableActiveSearch(true);
        b.EnableActiveSearch(true);
        QTest::newRow("active on, ports differ") << a << b << false;
    }
    {
        CMonitoringSettings a;
        a.EnableActiveSearch(false);
        QTest::newRow("active on one side only") << a << d << false;
        QTest::newRow("active on one side only, reversed") << d << a << false;
    }
    {
        CMonitoringSettings a;
        a.EnablePassiveSearch(false);
        QTest::newRow("passive on one side only") << a << d << false;
    }
    {
        CMonitoringSettings a;
        a.EnableDnsSearch(false);
        QTest::newRow("dns search differs") << a << d << false;
    }
    {
        CMonitoringSettings a;
        a.EnableDnsResolve(false);
        QTest::newRow("name resolution differs") << a << d << false;
    }
    {
        CMonitoringSettings a;
        a.SetSearchInterval(600);
        QTest::newRow("search interval ignored") << a << d << true;
    }
    {
        CMonitoringSettings a;
        a.SetUpdateSelectedInterval(600);
        QTest::newRow("selected interval ignored") << a << d << true;
    }
    {
        CMonitoringSettings a;
        a.SetUpdateUnselectedInterval(600);
        QTest::newRow("unselected interval ignored") << a << d << true;
    }
    {
        CMonitoringSettings a;
        a.SetSendRecvTimeout(600);
        QTest::newRow("time-out ignored") << a << d << true;
    }
    {
        CMonitoringSettings a;
        a.SetPassiveSearchPort(1);
        a.SetActiveSearchPort(2);
        QTest::newRow("both ports differ, both searches on") << a << d << false;
        // This puts the active port back to its default, so the second row differs only in the
        // passive port.
        a.SetActiveSearchPort(d.GetActiveSearchPort());
        QTest::newRow("passive port differs only") << a << d << false;
    }
}

// Each row is checked as a == b, as b == a and as a != b. An operator that is asymmetric, or
// inconsistent with its negation, fails here.
void TestMonitoringSettings::equality()
{
    QFETCH(CMonitoringSettings, a);
    QFETCH(CMonitoringSettings, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    QCOMPARE(a != b, !equal);
}

// SecondsToMs multiplies by 1000 and clamps at limitMs instead of wrapping. ToIntervalMs also
// raises results under 1000 to 1000, but never past limitMs.
void TestMonitoringSettings::milliseconds_data()
{
    QTest::addColumn<unsigned int>("seconds");
    QTest::addColumn<unsigned int>("limitMs");
    QTest::addColumn<unsigned int>("ms");
    QTest::addColumn<unsigned int>("intervalMs"); // the same with its floor of one second

    QTest::newRow("0") << 0u << UINT_MAX << 0u << 1000u;
    QTest::newRow("1") << 1u << UINT_MAX << 1000u << 1000u;
    QTest::newRow("600") << 600u << UINT_MAX << 600000u << 600000u;
    // 4294967 × 1000 = 4294967000, which is still at or below UINT_MAX (4294967295).
    QTest::newRow("longest in unsigned") << 4294967u << UINT_MAX << 4294967000u << 4294967000u;
    // 4294968000 ms would wrap round to 704 ms.
    QTest::newRow("beyond unsigned") << 4294968u << UINT_MAX << UINT_MAX << UINT_MAX;
    QTest::newRow("largest") << UINT_MAX << UINT_MAX << UINT_MAX << UINT_MAX;
    // 2147483 × 1000 = 2147483000 stays at or below INT_MAX (2147483647), while 2147484 × 1000
    // exceeds it and clamps to INT_MAX.
    QTest::newRow("longest in int") << 2147483u << unsigned(INT_MAX) << 2147483000u << 2147483000u;
    QTest::newRow("beyond int") << 2147484u << unsigned(INT_MAX) << unsigned(INT_MAX) << unsigned(INT_MAX);
    // A limit of 500 beats the one-second floor, so 0 seconds gives an interval of 500 ms and not
    // 1000 ms.
    QTest::newRow("0, limited") << 0u << 500u << 0u << 500u;
}

void TestMonitoringSettings::milliseconds()
{
    QFETCH(unsigned int, seconds);
    QFETCH(unsigned int, limitMs);
    QFETCH(unsigned int, ms);
    QFETCH(unsigned int, intervalMs);
    QCOMPARE(CMonitoringSettings::SecondsToMs(seconds, limitMs), ms);
    QCOMPARE(CMonitoringSettings::ToIntervalMs(seconds, limitMs), intervalMs);
}

QTEST_GUILESS_MAIN(TestMonitoringSettings)
#include "tst_monitoringsettings.moc"
