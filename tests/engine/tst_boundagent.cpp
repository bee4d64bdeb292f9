/*
 * Checks the record that pins a Manager by host, port and display name: its getters and setters,
 * the host rule, the comma-separated text form and parsing it back, and conflict tests between two
 * records or against an iterator range. Each data-driven slot pairs an _data function, which fills
 * named columns row by row, with a test function that fetches those columns by name. Parsed
 * records are checked against their text form as well as their getters. This matters because
 * GetDisplayName substitutes the host, so only ToString shows whether the stored name is really
 * empty.
 */
#include "engine/BoundAgent.h"

#include <QtTest>

// QTest columns are stored as QVariant, so addColumn<CBoundAgentRecord> needs the record type
// declared as a metatype.
Q_DECLARE_METATYPE(CBoundAgentRecord)

class TestBoundAgentRecord : public QObject
{
    Q_OBJECT

private slots:
    void accessors();
    void setters();
    void isValidHost_data();
    void isValidHost();
    void validity();
    void toString_data();
    void toString();
    void fromString_data();
    void fromString();
    void roundTrip_data();
    void roundTrip();
    void conflicts_data();
    void conflicts();
    void rangeConflicts();
};

void TestBoundAgentRecord::accessors()
{
    // A default record has an empty host and port 0, and either of those alone is enough to make
    // it invalid.
    const CBoundAgentRecord empty;
    QVERIFY(empty.GetHost().isEmpty());
    QCOMPARE(empty.GetPort(), static_cast<unsigned short>(0));
    QVERIFY(empty.GetDisplayName().isEmpty());
    QVERIFY(!empty.IsValid());

    const CBoundAgentRecord named("alpha", 5555, "Main");
    QCOMPARE(named.GetHost(), QString("alpha"));
    QCOMPARE(named.GetHostName(), QString("alpha"));
    QCOMPARE(named.GetPort(), static_cast<unsigned short>(5555));
    QCOMPARE(named.GetPortString(), QString("5555"));
    QCOMPARE(named.GetDisplayName(), QString("Main"));

    // The host stands in for an empty display name.
    const CBoundAgentRecord unnamed("alpha", 5555, QString());
    QCOMPARE(unnamed.GetDisplayName(), QString("alpha"));
}

void TestBoundAgentRecord::setters()
{
    CBoundAgentRecord r("alpha", 1, "One");
    QString host("beta");
    r.SetHost(std::move(host));
    QCOMPARE(r.GetHost(), QString("beta"));
    QString name("Two");
    r.SetDisplayName(std::move(name));
    QCOMPARE(r.GetDisplayName(), QString("Two"));

    r.SetPort(static_cast<unsigned short>(6000));
    QCOMPARE(r.GetPort(), static_cast<unsigned short>(6000));
    // A port given as text must be plain decimal within 0..65535. A bad value does not keep the
    // earlier port: after 65535, "65536" sets 0. "12ab", "-1" and the hex form "0x10" likewise all
    // give 0.
    r.SetPort(QString("65535"));
    QCOMPARE(r.GetPort(), static_cast<unsigned short>(65535));
    r.SetPort(QString("65536"));
    QCOMPARE(r.GetPort(), static_cast<unsigned short>(0));
    r.SetPort(QString("12ab"));
    QCOMPARE(r.GetPort(), static_cast<unsigned short>(0));
    r.SetPort(QString("-1"));
    QCOMPARE(r.GetPort(), static_cast<unsigned short>(0));
    r.SetPort(QString("0x10"));
    QCOMPARE(r.GetPort(), static_cast<unsigned short>(0));
}

void TestBoundAgentRecord::isValidHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("valid");

    QTest::newRow("two letters") << "ab" << true;
    QTest::newRow("hyphen inside") << "a-b" << true;
    QTest::newRow("dot inside") << "a.b" << true;
    QTest::newRow("dotted address") << "192.168.0.1" << true;
    QTest::newRow("digits") << "42" << true;
    QTest::newRow("domain name") << "mgr-1.example.lan" << true;
    QTest::newRow("cyrillic") << QString::fromUtf8("сервер") << true;
    QTest::newRow("mixed case") << "Alpha" << true;
    QTest::newRow("numbers not checked") << "999.1.1.1" << true;

    QTest::newRow("empty") << "" << false;
    // A single unit fails even though it is a letter, so the length rule is checked apart from the
    // character rules.
    QTest::newRow("one unit") << "a" << false;
    QTest::newRow("leading hyphen") << "-ab" << false;
    QTest::newRow("leading dot") << ".ab" << false;
    QTest::newRow("trailing hyphen") << "ab-" << false;
    QTest::newRow("trailing dot") << "ab." << false;
    // No two separators may follow each other, in any order of hyphen and dot.
    QTest::newRow("double hyphen") << "a--b" << false;
    QTest::newRow("double dot") << "a..b" << false;
    QTest::newRow("dot hyphen") << "a.-b" << false;
    QTest::newRow("hyphen dot") << "a-.b" << false;
    QTest::newRow("underscore") << "a_b" << false;
    QTest::newRow("space") << "a b" << false;
    QTest::newRow("comma") << "a,b" << false;
    QTest::newRow("colon") << "a:b" << false;
    QTest::newRow("slash") << "a/b" << false;
    // A character outside the Basic Multilingual Plane is stored as a surrogate pair. It is
    // refused in the middle of the host and, as the next row shows, as its last unit too.
    QTest::newRow("outside the BMP") << QString::fromUtf8("a\xF0\x9D\x90\x80" "b") << false;
    QTest::newRow("ends outside the BMP") << QString::fromUtf8("ab\xF0\x9D\x90\x80") << false;
}

void TestBoundAgentRecord::isValidHost()
{
    QFETCH(QString, host);
    QFETCH(bool, valid);
    QCOMPARE(CBoundAgentRecord(host, 5555, QString()).IsValidHost(), valid);
}

void TestBoundAgentRecord::validity()
{
    QVERIFY(CBoundAgentRecord("alpha", 1, QString()).IsValid());
    QVERIFY(!CBoundAgentRecord("alpha", 0, QString()).IsValidPort());
    QVERIFY(!CBoundAgentRecord("alpha", 0, QString()).IsValid());
    // The port and host checks are separate: "-alpha" with port 1 passes IsValidPort yet fails
    // IsValid because of its host.
    QVERIFY(CBoundAgentRecord("-alpha", 1, QString()).IsValidPort());
    QVERIFY(!CBoundAgentRecord("-alpha", 1, QString()).IsValid());
}

void TestBoundAgentRecord::toString_data()
{
    QTest::addColumn<CBoundAgentRecord>("record");
    QTest::addColumn<QString>("text");

    // The text form writes host, port and the stored display name, each followed by a comma. An
    // empty stored name stays empty rather than taking the host, and an empty record still writes
    // port 0.
    QTest::newRow("named") << CBoundAgentRecord("alpha", 5555, "Main") << "alpha,5555,Main,";
    QTest::newRow("no display name") << CBoundAgentRecord("alpha", 5555, QString()) << "alpha,5555,,";
    // The comma inside the name is written as is. FromString would read this text back with the
    // name "Main", as the "extra parts ignored" row shows, which is why roundTrip has no such row.
    QTest::newRow("comma in name") << CBoundAgentRecord("alpha", 5555, "Main, West")
                                   << "alpha,5555,Main, West,";
    QTest::newRow("empty record") << CBoundAgentRecord() << ",0,,";
}

void TestBoundAgentRecord::toString()
{
    QFETCH(CBoundAgentRecord, record);
    QFETCH(QString, text);
    QCOMPARE(record.ToString(), text);
}

void TestBoundAgentRecord::fromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("displayName");

    // Parsing drops empty parts before taking host, port and name in that order. For example
    // ",alpha,5555,Main" leaves alpha, 5555, Main, and "alpha,,5555" leaves alpha, 5555 with no
    // name.
    QTest::newRow("full") << "alpha,5555,Main," << "alpha" << 5555 << "Main";
    QTest::newRow("without trailing comma") << "alpha,5555,Main" << "alpha" << 5555 << "Main";
    QTest::newRow("empty display name") << "alpha,5555,," << "alpha" << 5555 << "";
    QTest::newRow("empty part dropped") << "alpha,,5555" << "alpha" << 5555 << "";
    QTest::newRow("leading comma dropped") << ",alpha,5555,Main" << "alpha" << 5555 << "Main";
    // A port that cannot be read becomes 0, but parsing goes on and the name is still taken from
    // the third part.
    QTest::newRow("port out of range") << "alpha,70000,Main" << "alpha" << 0 << "Main";
    QTest::newRow("port not a number") << "alpha,x1,Main" << "alpha" << 0 << "Main";
    QTest::newRow("negative port") << "alpha,-1,Main" << "alpha" << 0 << "Main";
    // The number conversion itself skips surrounding blanks; the name keeps them.
    QTest::newRow("parts not trimmed") << "alpha, 5555, Main" << "alpha" << 5555 << " Main";
    QTest::newRow("extra parts ignored") << "alpha,5555,Main,West,x" << "alpha" << 5555 << "Main";
    // With no second part the port stays 0, and fromString then checks that the record is invalid.
    QTest::newRow("host only") << "alpha" << "alpha" << 0 << "";
    QTest::newRow("host and comma") << "alpha," << "alpha" << 0 << "";
    // Empty text and text of commas only both leave no parts at all, giving the same result as a
    // default record.
    QTest::newRow("empty") << "" << "" << 0 << "";
    QTest::newRow("commas only") << ",,," << "" << 0 << "";
}

void TestBoundAgentRecord::fromString()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, displayName);

    const CBoundAgentRecord r = CBoundAgentRecord::FromString(text);
    QCOMPARE(r.GetHost(), host);
    QCOMPARE(static_cast<int>(r.GetPort()), port);
    // GetDisplayName falls back to the host; the stored name shows through the text form.
    QCOMPARE(r.GetDisplayName(), displayName.isEmpty() ? host : displayName);
    // The expected text is rebuilt from the columns, so an empty displayName column asserts that
    // the stored name, not just the shown one, is empty.
    QCOMPARE(r.ToString(), host + ',' + QString::number(port) + ',' + displayName + ',');
    if (port == 0)
        QVERIFY(!r.IsValid());
}

void TestBoundAgentRecord::roundTrip_data()
{
    QTest::addColumn<CBoundAgentRecord>("record");

    QTest::newRow("named") << CBoundAgentRecord("alpha", 5555, "Main");
    QTest::newRow("no display name") << CBoundAgentRecord("alpha", 5555, QString());
    QTest::newRow("address") << CBoundAgentRecord("192.168.0.1", 1, "Office");
    QTest::newRow("highest port") << CBoundAgentRecord("beta", 65535, QString());
    QTest::newRow("cyrillic") << CBoundAgentRecord(QString::fromUtf8("сервер"), 6000,
                                                   QString::fromUtf8("Главный Менеджер"));
}

void TestBoundAgentRecord::roundTrip()
{
    QFETCH(CBoundAgentRecord, record);
    // Comparing ToString as well as the getters catches a stored name that differs while
    // GetDisplayName still matches through the host fallback.
    const CBoundAgentRecord back = CBoundAgentRecord::FromString(record.ToString());
    QCOMPARE(back.GetHost(), record.GetHost());
    QCOMPARE(back.GetPort(), record.GetPort());
    QCOMPARE(back.GetDisplayName(), record.GetDisplayName());
    QCOMPARE(back.ToString(), record.ToString());
    QVERIFY(back == record);
}

void TestBoundAgentRecord::conflicts_data()
{
    QTest::addColumn<CBoundAgentRecord>("a");
    QTest::addColumn<CBoundAgentRecord>("b");
    QTest::addColumn<bool>("name");
    QTest::addColumn<bool>("address");
    QTest::addColumn<bool>("equal");

    // Names compare without case, each side using its display name or, if empty, its host. An
    // address conflict needs the host, ignoring case, and the port to match. In every row here,
    // equality holds exactly when both conflicts do.
    QTest::newRow("same ignoring case")
        << CBoundAgentRecord("alpha", 5555, "Main") << CBoundAgentRecord("ALPHA", 5555, "main")
        << true << true << true;
    QTest::newRow("host stands in for empty name")
        << CBoundAgentRecord("alpha", 5555, QString()) << CBoundAgentRecord("beta", 6000, "ALPHA")
        << true << false << false;
    QTest::newRow("both names empty, same host")
        << CBoundAgentRecord("alpha", 5555, QString()) << CBoundAgentRecord("Alpha", 5555, QString())
        << true << true << true;
    QTest::newRow("both names empty, same host, other port")
        << CBoundAgentRecord("alpha", 5555, QString()) << CBoundAgentRecord("alpha", 6000, QString())
        << true << false << false;
    QTest::newRow("same host, other port and name")
        << CBoundAgentRecord("alpha", 5555, "One") << CBoundAgentRecord("alpha", 6000, "Two")
        << false << false << false;
    QTest::newRow("same address, other name")
        << CBoundAgentRecord("alpha", 5555, "One") << CBoundAgentRecord("Alpha", 5555, "Two")
        << false << true << false;
    // An explicit name equal to the host conflicts with an empty name, because the comparison uses
    // the shown name.
    QTest::newRow("explicit name equals host")
        << CBoundAgentRecord("alpha", 5555, "alpha") << CBoundAgentRecord("alpha", 5555, QString())
        << true << true << true;
    QTest::newRow("cyrillic names ignoring case")
        << CBoundAgentRecord("alpha", 1, QString::fromUtf8("Главный"))
        << CBoundAgentRecord("beta", 2, QString::fromUtf8("ГЛАВНЫЙ"))
        << true << false << false;
    QTest::newRow("nothing in common")
        << CBoundAgentRecord("alpha", 1, "One") << CBoundAgentRecord("beta", 2, "Two")
        << false << false << false;
}

void TestBoundAgentRecord::conflicts()
{
    QFETCH(CBoundAgentRecord, a);
    QFETCH(CBoundAgentRecord, b);
    QFETCH(bool, name);
    QFETCH(bool, address);
    QFETCH(bool, equal);

    // Each check runs in both directions to pin down symmetry, and HasAnyConflict must equal the
    // OR of the two.
    QCOMPARE(a.HasNameConflict(b), name);
    QCOMPARE(b.HasNameConflict(a), name);
    QCOMPARE(a.HasAddressConflict(b), address);
    QCOMPARE(b.HasAddressConflict(a), address);
    QCOMPARE(a.HasAnyConflict(b), name || address);
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    QCOMPARE(a != b, !equal);
}

void TestBoundAgentRecord::rangeConflicts()
{
    const std::vector<CBoundAgentRecord> empty;
    const CBoundAgentRecord probe("alpha", 5555, "Main");
    // An empty range yields no conflict. The predicate overload returns false on it even with a
    // predicate that always matches, since it is never called.
    QVERIFY(!probe.HasNameConflictRange(empty.cbegin(), empty.cend()));
    QVERIFY(!probe.HasAddressConflictRange(empty.cbegin(), empty.cend()));
    QVERIFY(!probe.HasAnyConflictRange(empty.cbegin(), empty.cend()));
    QVERIFY(!CBoundAgentRecord::HasConflictRange(empty.cbegin(), empty.cend(),
                                                 [](const CBoundAgentRecord&) { return true; }));

    const std::vector<CBoundAgentRecord> list{
        CBoundAgentRecord("alpha", 5555, "One"),
        CBoundAgentRecord("beta", 6000, QString()),
        CBoundAgentRecord("gamma", 7000, "Main"),
    };

    const CBoundAgentRecord sameAddress("Alpha", 5555, "Two");
    // "Alpha" at 5555 clashes with the first entry's address despite the case, while "Two" matches
    // no shown name.
    QVERIFY(!sameAddress.HasNameConflictRange(list.cbegin(), list.cend()));
    QVERIFY(sameAddress.HasAddressConflictRange(list.cbegin(), list.cend()));
    QVERIFY(sameAddress.HasAnyConflictRange(list.cbegin(), list.cend()));

    // The host of the second entry stands in for its empty display name.
    const CBoundAgentRecord sameName("delta", 1, "BETA");
    QVERIFY(sameName.HasNameConflictRange(list.cbegin(), list.cend()));
    QVERIFY(!sameName.HasAddressConflictRange(list.cbegin(), list.cend()));
    QVERIFY(sameName.HasAnyConflictRange(list.cbegin(), list.cend()));

    // Sharing port 5555 with the first entry is no address conflict, because the host differs too.
    const CBoundAgentRecord fresh("delta", 5555, "Other");
    QVERIFY(!fresh.HasAnyConflictRange(list.cbegin(), list.cend()));

    // Only the given range is searched: the conflict with the last entry lies outside it.
    QVERIFY(probe.HasNameConflictRange(list.cbegin(), list.cend()));
    // The probe's name "Main" matches only the third entry, so the half-open range cbegin() to
    // cbegin()+2 does not reach it.
    QVERIFY(!probe.HasNameConflictRange(list.cbegin(), list.cbegin() + 2));

    // The search stops at the first match.
    int calls = 0;
    // "beta" is the second entry, so the predicate runs for alpha and beta and never sees gamma,
    // giving two calls.
    QVERIFY(CBoundAgentRecord::HasConflictRange(list.cbegin(), list.cend(),
                                                [&calls](const CBoundAgentRecord& r) {
                                                    ++calls;
                                                    return r.GetHost() == "beta";
                                                }));
    QCOMPARE(calls, 2);
}

// QTEST_GUILESS_MAIN supplies main with a QCoreApplication. The moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestBoundAgentRecord)
#include "tst_boundagent.moc"
