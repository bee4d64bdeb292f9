/*
 * Tests CSettings against a real settings file: each test function starts with no settings folder,
 * plants keys or raw bytes through the helpers below, then loads or saves and checks both the
 * values in memory and what was left in the file. The cases expect a load to fall back to defaults
 * for bad numbers, to filter the pinned agent list, and to rewrite the file with what it kept,
 * except when Qt reports the file malformed or it cannot be read at all. The last cases check
 * which fields == compares, and that == and assignment used from two threads at once never
 * deadlock.
 */
#include "app/Settings.h"

#include "tests/support/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <chrono>
#include <future>

// Registered so that QTest data columns and QFETCH can carry these types in equality_data.
Q_DECLARE_METATYPE(CMonitoringSettings)
Q_DECLARE_METATYPE(std::vector<CBoundAgentRecord>)

namespace {

using test_support::SettingsFolder;
using test_support::SettingsPath;

// QVERIFY inside a void helper only returns from the helper: the failure is recorded, but the
// calling case goes on.
void WriteKeys(const QVariantMap& keys)
{
    QVERIFY(test_support::WriteSettingsKeys(keys));
}

// Writes the bytes exactly as given, without QSettings, so a case can plant a file Qt would not
// write; the folder is made first because init removed it, and the size check catches a short
// write.
void WriteRaw(const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(SettingsFolder()));
    QFile file(SettingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Empty when the file cannot be opened, so callers see no bytes rather than an error.
QByteArray ReadRaw()
{
    QFile file(SettingsPath());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Cases look for whole key=value lines, so "PassivePort=22222" does not match a line such as
// "PassivePort=222220".
QList<QByteArray> RawLines()
{
    return ReadRaw().split('\n');
}

// Text form of each record in order, e.g. host zeta, port 7000 and no display name give
// "zeta,7000,,"; lists are compared through it.
QStringList ToStrings(const std::vector<CBoundAgentRecord>& records)
{
    QStringList texts;
    for (const CBoundAgentRecord& record : records)
        texts.append(record.ToString());
    return texts;
}

// One record per text with no filtering, so what a bad text yields is left to FromString.
std::vector<CBoundAgentRecord> FromStrings(const QStringList& texts)
{
    std::vector<CBoundAgentRecord> records;
    for (const QString& text : texts)
        records.push_back(CBoundAgentRecord::FromString(text));
    return records;
}

// The number a group/key of the file is read into.
unsigned int NumberOf(const CMonitoringSettings& settings, const QString& key)
{
    // Only the six numeric keys that numberOutOfRangeFallsBack_data uses have a getter here; ports
    // come back widened from unsigned short.
    if (key == QLatin1String("Search/PassivePort"))
        return settings.GetPassiveSearchPort();
    if (key == QLatin1String("Search/ActivePort"))
        return settings.GetActiveSearchPort();
    if (key == QLatin1String("Search/Interval"))
        return settings.GetSearchInterval();
    if (key == QLatin1String("Settings/UpdateSelectedInterval"))
        return settings.GetUpdateSelectedInterval();
    if (key == QLatin1String("Settings/UpdateUnselectedInterval"))
        return settings.GetUpdateUnselectedInterval();
    if (key == QLatin1String("Settings/SendRecvTimeout"))
        return settings.GetSendRecvTimeout();
    // A key added to the table without a case here stops the whole run instead of comparing
    // against the wrong field.
    qFatal("unknown key in test: %s", qPrintable(key));
    return 0;
}

} // namespace

// Each private slot is a Qt Test case, and a slot ending in _data supplies the rows its namesake
// runs once per row.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void noFileGivesDefaultsAndWritesEveryKey();
    void roundTrip();
    void numberOutOfRangeFallsBack_data();
    void numberOutOfRangeFallsBack();
    void pinnedListFilter_data();
    void pinnedListFilter();
    void malformedFileKeepsPinsAndIsLeftAlone();
    void saveOverMalformedFileRepairsIt();
    void failedSaveWritesNothing();
    void equality_data();
    void equality();
    void equalityFromTwoThreadsNeverDeadlocks();
};

// HOME is kept between runs: every case starts without a settings folder.
void TestSettings::init()
{
    // Removing the folder removes the file inside it too; a folder that cannot be removed is
    // recorded as a failure.
    QDir folder(SettingsFolder());
    if (folder.exists())
        QVERIFY(folder.removeRecursively());
}

// With no file, a load keeps every default and writes a file that holds each key.
void TestSettings::noFileGivesDefaultsAndWritesEveryKey()
{
    CSettings settings;
    settings.Load();
    QVERIFY(settings.GetMonitoringSettings() == CMonitoringSettings());
    QCOMPARE(settings.GetMonitoringSettings().GetSearchInterval(), 10u);
    QVERIFY(settings.GetBoundAgents().empty());

    // The key list is sorted before comparing so the order allKeys returns them in does not
    // matter.
    QVERIFY(QFileInfo(SettingsPath()).isFile());
    const QSettings file(SettingsPath(), QSettings::NativeFormat);
    QStringList keys = file.allKeys();
    keys.sort();
    const QStringList expected = {"Search/ActivePort",
                                  "Search/Interval",
                                  "Search/PassivePort",
                                  "Search/UseActive",
                                  "Search/UseDns",
                                  "Search/UsePassive",
                                  "Settings/Managers",
                                  "Settings/Resolve",
                                  "Settings/SendRecvTimeout",
                                  "Settings/UpdateSelectedInterval",
                                  "Settings/UpdateUnselectedInterval"};
    // Exactly these eleven keys: none missing and none extra.
    QCOMPARE(keys, expected);
    // The raw lines show the stored form of two defaults: the passive port as plain 22222 and the
    // unselected interval as 15.
    QVERIFY(RawLines().contains("PassivePort=22222"));
    QVERIFY(RawLines().contains("UpdateUnselectedInterval=15"));
}

// Every value away from its default, Cyrillic names included, comes back from the file as it was.
void TestSettings::roundTrip()
{
    // Each setter moves a value off its default; 65535, 600 and 1 sit on the edges that
    // numberOutOfRangeFallsBack_data accepts.
    CMonitoringSettings monitoring;
    monitoring.EnablePassiveSearch(false);
    monitoring.SetPassiveSearchPort(40000);
    monitoring.EnableActiveSearch(false);
    monitoring.SetActiveSearchPort(65535);
    monitoring.EnableDnsSearch(false);
    monitoring.SetSearchInterval(600);
    monitoring.SetUpdateSelectedInterval(1);
    monitoring.SetUpdateUnselectedInterval(33);
    monitoring.EnableDnsResolve(false);
    monitoring.SetSendRecvTimeout(7);
    // The records cover an empty display name, a Cyrillic host and name, and a display name
    // holding a comma.
    const std::vector<CBoundAgentRecord> pinned = {
        CBoundAgentRecord(QStringLiteral("zeta"), 7000, QString()),
        CBoundAgentRecord(QStringLiteral("сервер1"), 5555, QStringLiteral("Главный")),
        CBoundAgentRecord(QStringLiteral("10.0.0.1"), 1, QStringLiteral("Main, West")),
    };
    // Saved from one object and loaded into a fresh one, so the values can only come back through
    // the file.
    QVERIFY(CSettings(monitoring, pinned).Save());

    CSettings loaded;
    loaded.Load();
    const CMonitoringSettings read = loaded.GetMonitoringSettings();
    QCOMPARE(read.IsPassiveSearchEnabled(), false);
    QCOMPARE(read.GetPassiveSearchPort(), static_cast<unsigned short>(40000));
    QCOMPARE(read.IsActiveSearchEnabled(), false);
    QCOMPARE(read.GetActiveSearchPort(), static_cast<unsigned short>(65535));
    QCOMPARE(read.IsDnsSearchEnabled(), false);
    QCOMPARE(read.GetSearchInterval(), 600u);
    QCOMPARE(read.GetUpdateSelectedInterval(), 1u);
    QCOMPARE(read.GetUpdateUnselectedInterval(), 33u);
    QCOMPARE(read.IsDnsResolveEnabled(), false);
    QCOMPARE(read.GetSendRecvTimeout(), 7u);
    // The display name with a comma comes back only up to it.
    QCOMPARE(ToStrings(loaded.GetBoundAgents()),
             QStringList({"zeta,7000,,", QStringLiteral("сервер1,5555,Главный,"), "10.0.0.1,1,Main,"}));
    // Qt escapes the Cyrillic text; the file stays ASCII.
    for (const char byte : ReadRaw())
        QVERIFY(static_cast<unsigned char>(byte) < 0x80);
}

// Each row stores one raw value under one key, and expected is what Load must yield: the stored
// number when accepted, otherwise that key's default (passive port 22222, active port 5555,
// interval 10, selected 2, unselected 15, timeout 10). As the rows show, ports take 1 to 65535,
// the other numbers are refused at 601 and at 0 where 0 is tried, and any text that is not a plain
// decimal number is refused.
void TestSettings::numberOutOfRangeFallsBack_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<unsigned int>("expected");

    const QString passive = QStringLiteral("Search/PassivePort");
    QTest::newRow("passive port 0") << passive << QVariant(0) << 22222u;
    QTest::newRow("passive port 70000") << passive << QVariant(70000) << 22222u;
    QTest::newRow("passive port -1") << passive << QVariant(-1) << 22222u;
    QTest::newRow("passive port word") << passive << QVariant("port") << 22222u;
    QTest::newRow("passive port empty") << passive << QVariant("") << 22222u;
    // 2^32 + 1: a 32-bit conversion would wrap it to port 1.
    QTest::newRow("passive port beyond 32 bits") << passive << QVariant(Q_INT64_C(4294967297)) << 22222u;
    QTest::newRow("passive port 65535") << passive << QVariant(65535) << 65535u;
    QTest::newRow("passive port 1") << passive << QVariant(1) << 1u;

    const QString active = QStringLiteral("Search/ActivePort");
    QTest::newRow("active port 65536") << active << QVariant(65536) << 5555u;
    QTest::newRow("active port with text after") << active << QVariant("6000x") << 5555u;
    QTest::newRow("active port fraction") << active << QVariant("6000.5") << 5555u;
    QTest::newRow("active port 6000") << active << QVariant(6000) << 6000u;

    const QString interval = QStringLiteral("Search/Interval");
    QTest::newRow("interval 600") << interval << QVariant(600) << 600u;
    QTest::newRow("interval 601") << interval << QVariant(601) << 10u;
    QTest::newRow("interval 0") << interval << QVariant(0) << 10u;
    QTest::newRow("interval hex") << interval << QVariant("0x10") << 10u;

    const QString selected = QStringLiteral("Settings/UpdateSelectedInterval");
    QTest::newRow("selected 601") << selected << QVariant(601) << 2u;
    QTest::newRow("selected 0") << selected << QVariant(0) << 2u;
    QTest::newRow("selected 1") << selected << QVariant(1) << 1u;

    const QString unselected = QStringLiteral("Settings/UpdateUnselectedInterval");
    QTest::newRow("unselected 0") << unselected << QVariant(0) << 15u;
    QTest::newRow("unselected -15") << unselected << QVariant(-15) << 15u;
    // A list holds no single number, so the default is kept.
    QTest::newRow("unselected list") << unselected << QVariant(QStringList{"1", "2"}) << 15u;
    QTest::newRow("unselected 600") << unselected << QVariant(600) << 600u;

    const QString timeout = QStringLiteral("Settings/SendRecvTimeout");
    QTest::newRow("timeout word") << timeout << QVariant("ten") << 10u;
    QTest::newRow("timeout 601") << timeout << QVariant(601) << 10u;
    // 2^32 + 5 would wrap to an accepted 5.
    QTest::newRow("timeout beyond 32 bits") << timeout << QVariant(Q_INT64_C(4294967301)) << 10u;
    QTest::newRow("timeout 600") << timeout << QVariant(600) << 600u;
}

// A value outside its range leaves the default, and the load writes the default over it.
void TestSettings::numberOutOfRangeFallsBack()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(unsigned int, expected);
    // Only this key is in the file, since init removed the folder before the case.
    WriteKeys({{key, stored}});

    CSettings settings;
    settings.Load();
    // NumberOf reads the value back through the getter that matches the key.
    QCOMPARE(NumberOf(settings.GetMonitoringSettings(), key), expected);

    // The line Load must have written over the bad value is the key without its group plus the
    // expected number, e.g. Search/PassivePort with 22222 gives "PassivePort=22222"; the whole
    // file is printed on failure.
    const QByteArray line = key.section('/', 1).toLatin1() + '=' + QByteArray::number(expected);
    QVERIFY2(RawLines().contains(line), ReadRaw().constData());
}

// stored is the raw Managers list and taken the records Load must keep, in their order. As the
// rows show, hosts "x", "a_b" and "-ab" are refused, as are a port outside 1 to 65535 or not a
// number, and text with no comma. A kept record clashes with a later one when their display names
// match ignoring case, an empty name counting as the host, or when host and port both match
// ignoring case. In "order kept", "zeta,3,," has no name, so its name is zeta, which clashes with
// "zeta,1,,", while "mu,3,," is kept.
void TestSettings::pinnedListFilter_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("taken");

    QTest::newRow("name conflict ignoring case")
        << QStringList{"alpha,5555,Main,", "beta,6000,main,"} << QStringList{"alpha,5555,Main,"};
    QTest::newRow("address conflict ignoring case")
        << QStringList{"alpha,5555,,", "ALPHA,5555,Other,"} << QStringList{"alpha,5555,,"};
    QTest::newRow("host stands in for an empty display name")
        << QStringList{"alpha,5555,,", "beta,6000,ALPHA,"} << QStringList{"alpha,5555,,"};
    QTest::newRow("same host on another port")
        << QStringList{"alpha,5555,One,", "alpha,6000,Two,"} << QStringList{"alpha,5555,One,", "alpha,6000,Two,"};
    QTest::newRow("invalid hosts")
        << QStringList{"x,5555,,", "a_b,5555,,", "-ab,5555,,", "beta,6000,,"} << QStringList{"beta,6000,,"};
    QTest::newRow("no comma") << QStringList{"alpha"} << QStringList();
    QTest::newRow("invalid ports") << QStringList{"alpha,70000,Main,", "alpha,0,,", "alpha,x1,,"} << QStringList();
    // Conflicts are looked for only among the entries taken.
    QTest::newRow("conflict with a dropped entry only")
        << QStringList{"x,5555,Main,", "beta,6000,Main,"} << QStringList{"beta,6000,Main,"};
    QTest::newRow("order kept")
        << QStringList{"zeta,1,,", "alpha,2,,", "zeta,3,,", "mu,3,,"} << QStringList{"zeta,1,,", "alpha,2,,", "mu,3,,"};
}

// Invalid and conflicting entries are dropped, the earlier one winning, and are gone from the file.
void TestSettings::pinnedListFilter()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, taken);
    // Managers is stored as a string list, one record text per entry.
    WriteKeys({{QStringLiteral("Settings/Managers"), stored}});

    CSettings settings;
    settings.Load();
    QCOMPARE(ToStrings(settings.GetBoundAgents()), taken);

    const QSettings file(SettingsPath(), QSettings::NativeFormat);
    // The load wrote the filtered list back, so the file's Managers hold exactly the records
    // taken.
    QCOMPARE(file.value(QStringLiteral("Settings/Managers")).toStringList(), taken);
}

// One broken group line makes Qt report a format error, yet it still returns the pinned Managers.
// They are the user's: the load keeps them and does not write over the file, which the user may
// still mend by hand. The first save then writes a clean file.
void TestSettings::malformedFileKeepsPinsAndIsLeftAlone()
{
    // The "[Search" header lacks its closing bracket; of what follows, the case expects
    // UsePassive=false to be read, PassivePort=70000 to fall back to 22222 and "x,1,," to be
    // dropped.
    const QByteArray malformed = "[Search\n"
                                 "UsePassive=false\n"
                                 "PassivePort=70000\n"
                                 "\n"
                                 "[Settings]\n"
                                 "Managers=\"alpha,5555,Main,\", \"beta,6000,,\", \"x,1,,\"\n"
                                 "Interval=601\n";
    WriteRaw(malformed);

    CSettings settings;
    settings.Load();
    QCOMPARE(ToStrings(settings.GetBoundAgents()), QStringList({"alpha,5555,Main,", "beta,6000,,"}));
    QCOMPARE(settings.GetMonitoringSettings().IsPassiveSearchEnabled(), false);
    QCOMPARE(settings.GetMonitoringSettings().GetPassiveSearchPort(), static_cast<unsigned short>(22222));
    // The bytes are unchanged: a load that met the format error wrote nothing.
    QCOMPARE(ReadRaw(), malformed);

    // The save writes a well-formed header, and the port as the default the load chose.
    QVERIFY(settings.Save());
    const QList<QByteArray> lines = RawLines();
    QVERIFY2(lines.contains("[Search]") && !lines.contains("[Search"), ReadRaw().constData());
    QVERIFY(lines.contains("PassivePort=22222"));

    // A fresh load of the repaired file gets the same pins and the same disabled passive search.
    CSettings again;
    again.Load();
    QCOMPARE(ToStrings(again.GetBoundAgents()), QStringList({"alpha,5555,Main,", "beta,6000,,"}));
    QCOMPARE(again.GetMonitoringSettings().IsPassiveSearchEnabled(), false);
}

// Saved over a malformed file that nothing read before, the save itself meets the format error;
// the write goes through all the same and counts as a success.
void TestSettings::saveOverMalformedFileRepairsIt()
{
    // An unclosed "[Settings" header, a pin and Resolve=false, none of them loaded before the
    // save.
    WriteRaw("[Settings\nManagers=\"gamma,5555,,\"\nResolve=false\n");

    const std::vector<CBoundAgentRecord> pinned = {CBoundAgentRecord(QStringLiteral("delta"), 6000, QString())};
    // Default monitoring settings and one pin are saved over that file.
    QVERIFY(CSettings(CMonitoringSettings(), pinned).Save());

    const QList<QByteArray> lines = RawLines();
    QVERIFY2(lines.contains("[Settings]") && !lines.contains("[Settings"), ReadRaw().constData());
    CSettings loaded;
    loaded.Load();
    // Only the saved values remain: gamma is gone, and Resolve reads as the default true, not the
    // file's false.
    QCOMPARE(ToStrings(loaded.GetBoundAgents()), QStringList({"delta,6000,,"}));
    QCOMPARE(loaded.GetMonitoringSettings().IsDnsResolveEnabled(), true);
}

// A directory where the file should be: CI runs as root, so permissions cannot make the write fail.
void TestSettings::failedSaveWritesNothing()
{
    // A directory made at the file's own path, so neither reading nor writing the file can
    // succeed.
    QVERIFY(QDir().mkpath(SettingsPath()));

    // A load cannot read it: defaults, no pinned Managers, and no attempt to write.
    CSettings settings;
    settings.Load();
    QVERIFY(settings.GetBoundAgents().empty());
    QVERIFY(settings.GetMonitoringSettings() == CMonitoringSettings());

    CMonitoringSettings monitoring;
    monitoring.SetSearchInterval(42);
    settings.SetMonitoringSettings(monitoring);
    settings.SetBoundAgents({CBoundAgentRecord(QStringLiteral("alpha"), 5555, QString())});
    // Save reports the failure.
    QVERIFY(!settings.Save());
    // The change stays in memory for the next save.
    QCOMPARE(settings.GetMonitoringSettings().GetSearchInterval(), 42u);
    QCOMPARE(settings.GetBoundAgents().size(), std::size_t(1));

    // The directory is still there and empty, so the failed save put nothing inside it.
    QVERIFY(QFileInfo(SettingsPath()).isDir());
    QVERIFY(QDir(SettingsPath()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // The settings folder still holds only the one expected entry, so the save left no partial or
    // temporary file next to it either.
    const QStringList entries = QDir(SettingsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(entries, QStringList{QStringLiteral("Монитор защиты")});
}

// Rows pair two settings objects with the expected result of ==. As the rows show, records are
// compared as a collection ignoring case and order but not counts, a port counts only when its
// search is on, and the search interval, update intervals and timeout are not compared.
void TestSettings::equality_data()
{
    QTest::addColumn<CMonitoringSettings>("monitoringA");
    QTest::addColumn<std::vector<CBoundAgentRecord>>("pinnedA");
    QTest::addColumn<CMonitoringSettings>("monitoringB");
    QTest::addColumn<std::vector<CBoundAgentRecord>>("pinnedB");
    QTest::addColumn<bool>("equal");

    const CMonitoringSettings defaults;
    CMonitoringSettings slower;
    slower.SetSearchInterval(600);
    slower.SetUpdateSelectedInterval(9);
    slower.SetUpdateUnselectedInterval(99);
    slower.SetSendRecvTimeout(1);
    CMonitoringSettings otherPort;
    otherPort.SetPassiveSearchPort(40000);
    CMonitoringSettings otherPortOff = otherPort;
    otherPortOff.EnablePassiveSearch(false);
    CMonitoringSettings defaultsOff;
    defaultsOff.EnablePassiveSearch(false);

    // Records are built from their text so the rows read like Managers entries.
    const auto list = [](const QStringList& texts) { return FromStrings(texts); };
    const auto abc = list({"alpha,5555,Main,", "beta,6000,,", "gamma,7000,G,"});

    QTest::newRow("order and intervals ignored")
        << defaults << abc << slower << list({"gamma,7000,G,", "alpha,5555,Main,", "beta,6000,,"}) << true;
    QTest::newRow("records equal ignoring case")
        << defaults << list({"alpha,5555,Main,"}) << defaults << list({"ALPHA,5555,main,"}) << true;
    QTest::newRow("one record differs")
        << defaults << abc << defaults << list({"alpha,5555,Main,", "beta,6000,,", "gamma,7001,G,"}) << false;
    QTest::newRow("one record missing")
        << defaults << abc << defaults << list({"alpha,5555,Main,", "beta,6000,,"}) << false;
    // The same two distinct records, but alpha twice on one side and beta twice on the other, so
    // the counts differ.
    QTest::newRow("same records, other counts")
        << defaults << list({"alpha,5555,,", "alpha,5555,,", "beta,6000,,"}) << defaults
        << list({"alpha,5555,,", "beta,6000,,", "beta,6000,,"}) << false;
    QTest::newRow("port of a search that is on") << defaults << abc << otherPort << abc << false;
    // The passive ports differ, but passive search is off on both sides, so the port is not
    // compared.
    QTest::newRow("port of a search that is off") << defaultsOff << abc << otherPortOff << abc << true;
    QTest::newRow("both empty") << defaults << list({}) << slower << list({}) << true;
}

void TestSettings::equality()
{
    QFETCH(CMonitoringSettings, monitoringA);
    QFETCH(std::vector<CBoundAgentRecord>, pinnedA);
    QFETCH(CMonitoringSettings, monitoringB);
    QFETCH(std::vector<CBoundAgentRecord>, pinnedB);
    QFETCH(bool, equal);

    // Both orders and != are checked so that the operators agree and are symmetric.
    const CSettings a(monitoringA, pinnedA);
    const CSettings b(monitoringB, pinnedB);
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    QCOMPARE(a != b, !equal);
    // An object against itself must not lock its mutex twice.
    const CSettings& same = a;
    QVERIFY(a == same);
    CSettings copy(a);
    const CSettings& sameCopy = copy;
    // Assigning an object to itself must likewise lock its mutex only once and leave the value as
    // it was.
    copy = sameCopy;
    QVERIFY(copy == a);
}

// a == b on one thread and b == a on another, with assignments between them: were two locks ever
// held at once in opposite orders, the two threads would wait for each other for good.
void TestSettings::equalityFromTwoThreadsNeverDeadlocks()
{
    // b holds the same records reversed, so with order ignored every comparison is equal, and
    // assignments between the two keep it so.
    const std::vector<CBoundAgentRecord> pinned = FromStrings({"alpha,5555,Main,", "beta,6000,,"});
    CSettings a(CMonitoringSettings(), pinned);
    CSettings b(CMonitoringSettings(), {pinned.rbegin(), pinned.rend()});

    // Many rounds, so that the two threads' locking overlaps many times.
    constexpr int rounds = 20000;
    // Compares self with other every round and every 16th round also assigns other to self, so the
    // two threads use a and b in opposite roles; it returns how many comparisons were equal.
    const auto compare = [](CSettings& self, CSettings& other) {
        int equal = 0;
        for (int i = 0; i < rounds; ++i) {
            equal += self == other ? 1 : 0;
            if (i % 16 == 0)
                self = other;
        }
        return equal;
    };
    // launch::async runs each call on its own thread, and std::ref hands over a and b themselves
    // rather than copies.
    std::future<int> first = std::async(std::launch::async, compare, std::ref(a), std::ref(b));
    std::future<int> second = std::async(std::launch::async, compare, std::ref(b), std::ref(a));
    const auto limit = std::chrono::seconds(60);
    // After a deadlock the futures' destructors would block as well, so waiting at most 60 s on
    // each and then calling qFatal ends the run instead.
    if (first.wait_for(limit) != std::future_status::ready || second.wait_for(limit) != std::future_status::ready)
        qFatal("a == b and b == a on two threads wait for each other");
    // All 20000 comparisons on each thread were equal.
    QCOMPARE(first.get(), rounds);
    QCOMPARE(second.get(), rounds);
}

// Runs the cases with a QCoreApplication only, since no widget is used here.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
