/*
 * Tests the plain settings types: the defaults and equality of CServiceProperties, and
 * NetworkAddress parsing from dotted text with an optional /prefix, printing back, equality and
 * matching an address against its subnetwork. Expected addresses are built by inet_pton, so both
 * sides of each comparison hold network byte order and neither depends on the code under test. The
 * FromString rows show that refused text yields address 0 with prefix 32, and the toString and
 * subnetworks checks pick their cases around that result.
 */
#include "engine/Properties.h"

#include <QtTest>

#include <arpa/inet.h>

namespace {

// Network-order value of a dotted address, by the C library rather than by the code under test.
unsigned int Ip(const char* dotted)
{
    // inet_pton returns 1 only for a valid dotted quad; anything else means the test table itself
    // is wrong, so qFatal stops the whole run instead of comparing against a zeroed address.
    in_addr in{};
    if (inet_pton(AF_INET, dotted, &in) != 1)
        qFatal("bad address in test: %s", dotted);
    return in.s_addr;
}

} // namespace

class TestProperties : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void fromString_data();
    void fromString();
    void toString_data();
    void toString();
    void networkAddressEquality();
    void subnetworks_data();
    void subnetworks();
    void equality_data();
    void equality();
};

void TestProperties::defaults()
{
    // A default-constructed value, compared field by field against the documented defaults.
    const CServiceProperties p;
    QCOMPARE(p.service.Enabled, false);
    QCOMPARE(p.service.TcpPort, static_cast<unsigned short>(5555));
    QCOMPARE(p.service.BroadcastPort, static_cast<unsigned short>(5555));
    QCOMPARE(p.monitor.Enabled, false);
    QCOMPARE(p.monitor.SearchPort, static_cast<unsigned short>(22222));
    QCOMPARE(p.monitor.DatagramSendInterval, 20u);
    QCOMPARE(p.monitor.UseMonitoringAddrs, false);
    QVERIFY(p.monitor.MonitoringAddrs.empty());
    QVERIFY(p.log.Path.empty());
    QCOMPARE(p.log.Lifetime, 30u);
}

void TestProperties::fromString_data()
{
    // Rows before the blank line are accepted; rows after it are refused and must yield address 0
    // and prefix 32.
    QTest::addColumn<QString>("text");
    QTest::addColumn<unsigned int>("address");
    QTest::addColumn<unsigned int>("prefix");

    // The address a refused text yields.
    const unsigned int none = 0;
    QTest::newRow("network") << "192.168.1.0/24" << Ip("192.168.1.0") << 24u;
    QTest::newRow("host") << "10.1.2.3" << Ip("10.1.2.3") << 32u;
    QTest::newRow("explicit /32") << "10.1.2.3/32" << Ip("10.1.2.3") << 32u;
    QTest::newRow("prefix 0") << "10.0.0.0/0" << Ip("10.0.0.0") << 0u;
    QTest::newRow("all zero") << "0.0.0.0/0" << Ip("0.0.0.0") << 0u;
    QTest::newRow("254 is an octet") << "254.254.254.254/8" << Ip("254.254.254.254") << 8u;
    // A slash followed by no number or by a word still gives the address, with prefix 32.
    QTest::newRow("slash without prefix") << "10.1.2.3/" << Ip("10.1.2.3") << 32u;
    QTest::newRow("word after slash") << "10.1.2.3/x" << Ip("10.1.2.3") << 32u;
    // Text after the prefix, or after the address when a space comes before the slash, is ignored.
    QTest::newRow("text after prefix ignored") << "10.1.2.0/24 rest" << Ip("10.1.2.0") << 24u;
    QTest::newRow("text after address ignored") << "10.1.2.3 /8" << Ip("10.1.2.3") << 32u;

    // Any octet of 255 is refused, while 254 in every octet is accepted.
    QTest::newRow("octet 255") << "10.0.0.255" << none << 32u;
    QTest::newRow("netmask-like") << "255.255.255.0" << none << 32u;
    QTest::newRow("three octets") << "10.0.0" << none << 32u;
    QTest::newRow("three octets and prefix") << "10.0.0/8" << none << 32u;
    QTest::newRow("prefix 33") << "10.0.0.1/33" << none << 32u;
    // A prefix too large for any integer type is refused as well, like 33 and a negative one.
    QTest::newRow("huge prefix") << "10.0.0.1/99999999999999999999" << none << 32u;
    QTest::newRow("negative prefix") << "10.0.0.1/-1" << none << 32u;
    QTest::newRow("empty") << "" << none << 32u;
    QTest::newRow("word") << "localhost" << none << 32u;
    QTest::newRow("octet 256 refused") << "10.0.0.256" << none << 32u;
    QTest::newRow("octet 300 refused") << "300.0.0.1" << none << 32u;
    QTest::newRow("negative octet") << "10.-1.0.1" << none << 32u;
    // Leading zeros are read as part of the number, so this octet is 1.
    QTest::newRow("very long octet") << "10.0.0.00000000000000000000000000001" << Ip("10.0.0.1") << 32u;
}

void TestProperties::fromString()
{
    QFETCH(QString, text);
    QFETCH(unsigned int, address);
    QFETCH(unsigned int, prefix);

    // FromString takes std::string, hence the conversion of the row's QString.
    const NetworkAddress a = NetworkAddress::FromString(text.toStdString());
    QCOMPARE(a.address, address);
    QCOMPARE(a.prefix, prefix);
}

void TestProperties::toString_data()
{
    // A prefix of 32 prints with no suffix; any other prefix prints as /n.
    QTest::addColumn<unsigned int>("address");
    QTest::addColumn<unsigned int>("prefix");
    QTest::addColumn<QString>("text");

    QTest::newRow("network") << Ip("192.168.1.0") << 24u << "192.168.1.0/24";
    QTest::newRow("host") << Ip("10.1.2.3") << 32u << "10.1.2.3";
    QTest::newRow("prefix 0") << Ip("10.0.0.0") << 0u << "10.0.0.0/0";
    // Address 0 with prefix 32, the result of a refused parse, prints as 0.0.0.0.
    QTest::newRow("failed parse") << 0u << 32u << "0.0.0.0";
    QTest::newRow("broadcast") << Ip("255.255.255.255") << 32u << "255.255.255.255";
}

void TestProperties::toString()
{
    QFETCH(unsigned int, address);
    QFETCH(unsigned int, prefix);
    QFETCH(QString, text);

    const NetworkAddress a(address, prefix);
    QCOMPARE(QString::fromStdString(a.ToString()), text);
    // Every text that ToString writes for a valid network reads back to the same network.
    if (a.prefix <= 32 && text != "255.255.255.255") {
        // The broadcast row is left out because FromString refuses any octet of 255, as the
        // fromString rows show, so that text reads back as 0.0.0.0.
        const NetworkAddress back = NetworkAddress::FromString(a.ToString());
        QVERIFY(back == a);
    }
}

void TestProperties::networkAddressEquality()
{
    // Both the address and the prefix take part in equality.
    QVERIFY(NetworkAddress(Ip("10.0.0.0"), 8) == NetworkAddress(Ip("10.0.0.0"), 8));
    QVERIFY(NetworkAddress(Ip("10.0.0.0"), 8) != NetworkAddress(Ip("10.0.0.0"), 16));
    QVERIFY(NetworkAddress(Ip("10.0.0.0"), 8) != NetworkAddress(Ip("10.0.0.1"), 8));
}

void TestProperties::subnetworks_data()
{
    // Each row gives a network in text, an address in network order, and whether the address lies
    // inside.
    QTest::addColumn<QString>("network");
    QTest::addColumn<unsigned int>("address");
    QTest::addColumn<bool>("inside");

    QTest::newRow("/24 inside") << "192.168.1.0/24" << Ip("192.168.1.77") << true;
    QTest::newRow("/24 outside") << "192.168.1.0/24" << Ip("192.168.2.1") << false;
    QTest::newRow("/24 first") << "192.168.1.0/24" << Ip("192.168.1.0") << true;
    QTest::newRow("/32 same") << "10.1.2.3" << Ip("10.1.2.3") << true;
    QTest::newRow("/32 next") << "10.1.2.3" << Ip("10.1.2.4") << false;
    QTest::newRow("/32 differs in first octet") << "10.1.2.3" << Ip("11.1.2.3") << false;
    QTest::newRow("/0 any") << "10.0.0.0/0" << Ip("203.0.113.9") << true;
    QTest::newRow("/0 zero") << "10.0.0.0/0" << Ip("0.0.0.0") << true;
    QTest::newRow("/0 broadcast") << "10.0.0.0/0" << Ip("255.255.255.255") << true;
    // /1 compares only the top bit: 128 and 200 both have it set, 127 does not.
    QTest::newRow("/1 same half") << "128.0.0.0/1" << Ip("200.1.1.1") << true;
    QTest::newRow("/1 other half") << "128.0.0.0/1" << Ip("127.1.1.1") << false;
    // /12 compares 172 and the top four bits of the second octet: 16 and 31 both start 0001, 32
    // starts 0010.
    QTest::newRow("/12 inside") << "172.16.0.0/12" << Ip("172.31.255.254") << true;
    QTest::newRow("/12 outside") << "172.16.0.0/12" << Ip("172.32.0.1") << false;
    QTest::newRow("/31 pair") << "10.0.0.2/31" << Ip("10.0.0.3") << true;
    QTest::newRow("/31 outside") << "10.0.0.2/31" << Ip("10.0.0.4") << false;
}

void TestProperties::subnetworks()
{
    QFETCH(QString, network);
    QFETCH(unsigned int, address);
    QFETCH(bool, inside);

    const NetworkAddress n = NetworkAddress::FromString(network.toStdString());
    // Stops a row whose network text was refused: its address 0 would match as /32 wrongly, unless
    // the text itself begins with 0.
    QVERIFY(n.address != 0 || network.startsWith("0."));
    // The address is passed raw, in network order as Ip returns it.
    QCOMPARE(n.SubnetworksAreEqual(address), inside);
}

// Needed so addColumn and QFETCH can carry CServiceProperties through the test data.
Q_DECLARE_METATYPE(CServiceProperties)

void TestProperties::equality_data()
{
    // The rows show which fields count: ports only while the service is on, the search port only
    // while monitoring is on, and never the log fields, the address list, its switch or the
    // interval.
    QTest::addColumn<CServiceProperties>("a");
    QTest::addColumn<CServiceProperties>("b");
    QTest::addColumn<bool>("equal");

    // Each row streams copies of a and b as they are at that point, so later changes to the same
    // variables do not alter earlier rows.
    const CServiceProperties d;
    QTest::newRow("defaults") << d << d << true;
    {
        CServiceProperties a;
        a.service.TcpPort = 6000;
        a.service.BroadcastPort = 6001;
        QTest::newRow("service off, ports differ") << a << d << true;
        CServiceProperties b = d;
        // Enables the service on both sides; a still holds ports 6000 and 6001 against the default
        // 5555.
        a.service.Enabled = b.service.Enabled = true;
        QTest::newRow("service on, ports differ") << a << b << false;
        // With the TCP port matched, the broadcast port still differs.
        a.service.TcpPort = 5555;
        QTest::newRow("service on, broadcast port differs") << a << b << false;
        a.service.BroadcastPort = 5555;
        QTest::newRow("service on, same ports") << a << b << true;
    }
    {
        CServiceProperties a;
        a.service.Enabled = true;
        QTest::newRow("service switch differs") << a << d << false;
    }
    {
        CServiceProperties a;
        a.monitor.Enabled = true;
        QTest::newRow("monitoring switch differs") << a << d << false;
        CServiceProperties b = a;
        b.monitor.SearchPort = 1;
        QTest::newRow("monitoring on, search port differs") << a << b << false;
        // Monitoring is switched off on both sides, so the differing search port no longer counts.
        a.monitor.Enabled = b.monitor.Enabled = false;
        QTest::newRow("monitoring off, search port differs") << a << b << true;
    }
    {
        CServiceProperties a;
        a.log.Lifetime = 1;
        QTest::newRow("lifetime ignored") << a << d << true;
    }
    {
        CServiceProperties a;
        a.log.Path = "/var/log/manager";
        QTest::newRow("log path ignored") << a << d << true;
    }
    {
        CServiceProperties a;
        a.monitor.Enabled = true;
        // Only the monitoring switch, on in both, counts among these fields.
        a.monitor.UseMonitoringAddrs = true;
        a.monitor.MonitoringAddrs.push_back(NetworkAddress(Ip("10.0.0.0"), 8));
        a.monitor.DatagramSendInterval = 600;
        CServiceProperties b;
        b.monitor.Enabled = true;
        QTest::newRow("networks and interval ignored") << a << b << true;
    }
}

void TestProperties::equality()
{
    QFETCH(CServiceProperties, a);
    QFETCH(CServiceProperties, b);
    QFETCH(bool, equal);
    // Both orders and != are checked, so the operators agree and are symmetric.
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    QCOMPARE(a != b, !equal);
}

QTEST_GUILESS_MAIN(TestProperties)
#include "tst_properties.moc"
