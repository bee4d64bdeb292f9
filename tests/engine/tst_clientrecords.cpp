#include "engine/ClientRecord.h"
#include "engine/ClientRecordReader.h"
#include "engine/NameInfoGetter.h"
#include "tests/support/ClientRecordBuilder.h"
#include "tests/support/TestPaths.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <cstring>
#include <memory>

using test_support::ClientRecordBuilder;
using Bytes = std::vector<unsigned char>;

// These declarations let SCommonClient, Bytes and std::wstring travel through QTest data columns.
Q_DECLARE_METATYPE(SCommonClient)
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(std::wstring)

namespace {

// Encodes the text as UTF-16LE without a terminator and keeps at most 80 bytes (40 units); the
// rest stays zero, so "Blpha" gives 10 bytes followed by 70 zeros.
std::array<unsigned char, 80> AppNameBytes(const std::u16string& text)
{
    std::array<unsigned char, 80> bytes{};
    const Bytes encoded = ClientRecordBuilder::Utf16Le(text, false);
    std::copy(encoded.begin(), encoded.begin() + std::min<std::size_t>(encoded.size(), 80), bytes.begin());
    return bytes;
}

// For example, Repeat({'h', 0}, 128) gives 256 bytes, which are 128 UTF-16LE letters h.
Bytes Repeat(const Bytes& unit, std::size_t times)
{
    Bytes bytes;
    for (std::size_t i = 0; i < times; ++i)
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    return bytes;
}

// Field sizes of the builder: 10 + K + V.
constexpr long FieldSize(std::size_t keyUnits, std::size_t valueBytes)
{
    // K is the UTF-16LE key with its zero unit, so a KeyID field with a 32-bit value takes
    // FieldSize(5, 4) = 10 + 12 + 4 = 26 bytes. The raw rows "marker and 6 bytes" and "truncated
    // value length" lay out the fixed 10: two leading bytes, a 32-bit key length and a 32-bit
    // value length.
    return static_cast<long>(10 + 2 * (keyUnits + 1) + valueBytes);
}

// Each char32_t becomes one wchar_t, so the expected strings assume that a wchar_t holds a whole
// code point.
std::wstring W(const char32_t* text)
{
    std::wstring result;
    for (; *text; ++text)
        result.push_back(static_cast<wchar_t>(*text));
    return result;
}

// A hex dump, so a failing AppName comparison prints the bytes that differ.
QString FromBytes(const Bytes& bytes)
{
    QString out;
    for (unsigned char b : bytes)
        out += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0'));
    return out;
}

} // namespace

class TestClientRecords : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void decodeRecord_data();
    void decodeRecord();
    void decodeList_data();
    void decodeList();
    void neverReadsPastTheGivenBytes();
    void listOfEmptyRecordsIsCapped();
    void buildRecord();
    void textsAsTheGenericConvertersMakeThem_data();
    void textsAsTheGenericConvertersMakeThem();
    void addressedClientIsLookedUp();
    void equalityAndLocalCount();
    void decodesStandinReply();
};

void TestClientRecords::cleanupTestCase()
{
    CNameInfoGetter::Instance()->Shutdown();
}

void TestClientRecords::decodeRecord_data()
{
    QTest::addColumn<Bytes>("data");
    // used is the byte count the decoder is expected to report for the record, or -1 when it
    // refuses the record.
    QTest::addColumn<long>("used");
    QTest::addColumn<SCommonClient>("expected");

    const SCommonClient none;
    // Builds the expected client from a default one plus the single change the row makes.
    auto with = [](auto change) { SCommonClient c; change(c); return c; };

    QTest::newRow("empty") << Bytes{} << -1L << none;
    QTest::newRow("one byte") << Bytes{0xFF} << -1L << none;
    QTest::newRow("no marker") << Bytes{0xFF, 0xFE, 0, 0, 0, 0, 0, 0} << -1L << none;
    QTest::newRow("fields without marker") << ClientRecordBuilder().U32(u"KeyID", 1).Data() << -1L << none;
    // A marker with nothing after it is a record without fields that used 2 bytes.
    QTest::newRow("marker only") << Bytes{0xFF, 0xFF} << 2L << none;
    // Five bytes after the marker are too few for the 10 fixed bytes of a field, so the record
    // ends after the marker.
    QTest::newRow("marker and 5 bytes") << Bytes{0xFF, 0xFF, 0, 0, 4, 0, 0} << 2L << none;
    // K is 4, but no key bytes follow, so the field cannot be read and the record ends after the
    // marker.
    QTest::newRow("marker and 6 bytes, K past end") << Bytes{0xFF, 0xFF, 0, 0, 4, 0, 0, 0} << 2L << none;

    // Keys are matched without regard to ASCII case.
    for (const char16_t* key : {u"KeyID", u"keyid", u"KEYID", u"kEyId"}) {
        QTest::newRow(qPrintable(QStringLiteral("KeyID as %1").arg(QString::fromUtf16(key))))
            << ClientRecordBuilder().Marker().U32(key, 0xA1B2C3D4).Data()
            << 2 + FieldSize(5, 4) << with([](SCommonClient& c) { c.KeyID = 0xA1B2C3D4; });
    }
    QTest::newRow("CliNum") << ClientRecordBuilder().Marker().U32(u"CliNum", 7).Data()
                            << 2 + FieldSize(6, 4) << with([](SCommonClient& c) { c.CliNum = 7; });
    QTest::newRow("AppNum") << ClientRecordBuilder().Marker().U32(u"appnum", 8).Data()
                            << 2 + FieldSize(6, 4) << with([](SCommonClient& c) { c.AppNum = 8; });
    QTest::newRow("curTimer") << ClientRecordBuilder().Marker().U32(u"CURTIMER", 4294967295u).Data()
                              << 2 + FieldSize(8, 4) << with([](SCommonClient& c) { c.curTimer = 4294967295u; });
    QTest::newRow("Local") << ClientRecordBuilder().Marker().U32(u"Local", 1).Data()
                           << 2 + FieldSize(5, 4) << with([](SCommonClient& c) { c.Local = 1; });
    // The four address bytes are stored in HostIp in the order they were received, with no
    // byte-order conversion.
    QTest::newRow("HostIp bytes as received")
        << ClientRecordBuilder().Marker().Field(u"HostIp", {192, 168, 1, 20}).Data()
        << 2 + FieldSize(6, 4) << with([](SCommonClient& c) {
               const unsigned char raw[4] = {192, 168, 1, 20};
               std::memcpy(&c.HostIp, raw, 4);
           });

    // A numeric key with any length but 4 refuses the record.
    const struct { const char16_t* key; std::size_t length; } badNumbers[] = {
        {u"KeyID", 5}, {u"KeyID", 3}, {u"KeyID", 0}, {u"CliNum", 8}, {u"AppNum", 2},
        {u"curTimer", 5}, {u"Local", 1}, {u"HostIp", 16}, {u"hostip", 5},
    };
    // Each bad field follows a valid curTimer field, which shows that the record is refused whole
    // rather than cut short.
    for (const auto& bad : badNumbers) {
        QTest::newRow(qPrintable(QStringLiteral("%1 with V=%2").arg(QString::fromUtf16(bad.key)).arg(bad.length)))
            << ClientRecordBuilder().Marker().U32(u"curTimer", 5).Field(bad.key, Bytes(bad.length, 1)).Data()
            << -1L << none;
    }

    // HostID takes 256 bytes; at 258 the field is skipped but the record goes on, unlike a
    // wrong-sized numeric field.
    QTest::newRow("HostID V=256 decoded")
        << ClientRecordBuilder().Marker().Field(u"HostID", Repeat({'h', 0}, 128)).Data()
        << 2 + FieldSize(6, 256) << with([](SCommonClient& c) { c.HostID.assign(128, L'h'); });
    QTest::newRow("HostID V=258 skipped, record goes on")
        << ClientRecordBuilder().Marker().Field(u"HostID", Repeat({'h', 0}, 129)).U32(u"KeyID", 3).Data()
        << 2 + FieldSize(6, 258) + FieldSize(5, 4) << with([](SCommonClient& c) { c.KeyID = 3; });
    // Fourteen letters make 28 bytes, plus the zero unit that Text appends, for V = 30.
    QTest::newRow("HostID Cyrillic")
        << ClientRecordBuilder().Marker().Text(u"HostID", u"ПК-Бухгалтерия").Data()
        << 2 + FieldSize(6, 30) << with([](SCommonClient& c) { c.HostID = W(U"ПК-Бухгалтерия"); });
    QTest::newRow("HostID empty value")
        << ClientRecordBuilder().Marker().Field(u"HostID", {}).Data()
        << 2 + FieldSize(6, 0) << none;
    // Exactly 80 bytes fill AppName with no zero unit needed; 81 bytes are skipped without
    // refusing the record.
    QTest::newRow("AppName V=80 without zero: 40 letters")
        << ClientRecordBuilder().Marker().Field(u"AppName", Repeat({'a', 0}, 40)).Data()
        << 2 + FieldSize(7, 80) << with([](SCommonClient& c) { c.AppName = AppNameBytes(std::u16string(40, u'a')); });
    QTest::newRow("AppName V=81 skipped")
        << ClientRecordBuilder().Marker().Field(u"AppName", Repeat({'a'}, 81)).Data()
        << 2 + FieldSize(7, 81) << none;
    // "Alpha" takes 12 bytes; the second field writes only 'B' and 0 over the first unit, which
    // leaves "Blpha".
    QTest::newRow("AppName second field overwrites only its own bytes")
        << ClientRecordBuilder().Marker().Text(u"AppName", u"Alpha").Field(u"appname", {'B', 0}).Data()
        << 2 + FieldSize(7, 12) + FieldSize(7, 2) << with([](SCommonClient& c) { c.AppName = AppNameBytes(u"Blpha"); });
    QTest::newRow("ClientID user")
        << ClientRecordBuilder().Marker().Text(u"ClientID", u"user").Data()
        << 2 + FieldSize(8, 10) << with([](SCommonClient& c) { c.ClientID = L"user"; });
    QTest::newRow("ClientID long, no limit")
        << ClientRecordBuilder().Marker().Field(u"ClientID", Repeat({'u', 0}, 1000)).Data()
        << 2 + FieldSize(8, 2000) << with([](SCommonClient& c) { c.ClientID.assign(1000, L'u'); });
    // Only the text before the first zero unit is kept.
    QTest::newRow("ClientID cut at first zero")
        << ClientRecordBuilder().Marker().Field(u"ClientID", {'a', 0, 0, 0, 'b', 0}).Data()
        << 2 + FieldSize(8, 6) << with([](SCommonClient& c) { c.ClientID = L"a"; });
    // Three bytes make one whole unit, 'a'; the odd byte left over is dropped.
    QTest::newRow("ClientID odd length drops the last byte")
        << ClientRecordBuilder().Marker().Field(u"ClientID", {'a', 0, 'b'}).Data()
        << 2 + FieldSize(8, 3) << with([](SCommonClient& c) { c.ClientID = L"a"; });
    // 'x', a surrogate pair, 'y' and the zero unit make 5 units or 10 bytes; the pair decodes to
    // one code point.
    QTest::newRow("ClientID surrogate pair")
        << ClientRecordBuilder().Marker().Text(u"ClientID", u"x\U0001F600y").Data()
        << 2 + FieldSize(8, 10) << with([](SCommonClient& c) { c.ClientID = W(U"x\U0001F600y"); });
    // The bytes hold a high surrogate followed by 'a', then a lone low surrogate, then a high
    // surrogate at the end. Each of the three unpaired surrogates becomes U+FFFD.
    QTest::newRow("HostID unpaired surrogates replaced")
        << ClientRecordBuilder().Marker().Field(u"HostID", {0x00, 0xD8, 'a', 0, 0x00, 0xDC, 0x3D, 0xD8}).Data()
        << 2 + FieldSize(6, 8) << with([](SCommonClient& c) { c.HostID = W(U"\uFFFDa\uFFFD\uFFFD"); });

    // "KeyIDs" must not match KeyID, since matching compares whole keys; the decoder skips it and
    // the 300-byte field after it.
    QTest::newRow("unknown key skipped")
        << ClientRecordBuilder().Marker().U32(u"KeyIDs", 9).Field(u"Extra", Bytes(300, 7)).U32(u"KeyID", 2).Data()
        << 2 + FieldSize(6, 4) + FieldSize(5, 300) + FieldSize(5, 4) << with([](SCommonClient& c) { c.KeyID = 2; });
    QTest::newRow("unknown key with any value length")
        << ClientRecordBuilder().Marker().Field(u"Count", Bytes(5, 1)).Data() << 2 + FieldSize(5, 5) << none;
    // K = 0 gives a field of 10 + 0 + 5 = 15 bytes that sets nothing, and decoding continues past
    // it.
    QTest::newRow("empty key matches nothing")
        << ClientRecordBuilder().Marker().RawField({}, 0, Bytes(5, 1), 5).U32(u"Local", 1).Data()
        << 2L + 15 + FieldSize(5, 4) << with([](SCommonClient& c) { c.Local = 1; });
    // A zero first unit makes the key empty even though K is 4: 10 + 4 + 5 = 19.
    QTest::newRow("key with a zero first unit matches nothing")
        << ClientRecordBuilder().Marker().RawField({0, 0, 'K', 0}, 4, Bytes(5, 1), 5).Data()
        << 2L + 19 << none;
    // Without a zero unit the whole 10-byte key counts, so the field is 10 + 10 + 4 = 24 bytes.
    QTest::newRow("key without zero unit taken whole")
        << ClientRecordBuilder().Marker().RawField(ClientRecordBuilder::Utf16Le(u"KeyID", false), 10, ClientRecordBuilder::Le32(6), 4).Data()
        << 2L + 24 << with([](SCommonClient& c) { c.KeyID = 6; });
    // The 11-byte key ends in one odd zero byte and still matches Local: 10 + 11 + 4 = 25.
    QTest::newRow("key of odd length")
        << ClientRecordBuilder().Marker().RawField({'L', 0, 'o', 0, 'c', 0, 'a', 0, 'l', 0, 0}, 11, ClientRecordBuilder::Le32(1), 4).Data()
        << 2L + 25 << with([](SCommonClient& c) { c.Local = 1; });
    // One non-ASCII letter stops the match, but the field's bytes still count as used.
    QTest::newRow("non-ASCII key matches nothing")
        << ClientRecordBuilder().Marker().U32(u"KeyИD", 4).Data() << 2 + FieldSize(5, 4) << none;
    // The second KeyID replaces the first, and the empty ClientID replaces "a" with an empty text.
    QTest::newRow("later field overwrites")
        << ClientRecordBuilder().Marker().U32(u"KeyID", 1).U32(u"KeyID", 2).Text(u"ClientID", u"a").Text(u"ClientID", u"").Data()
        << 2 + 2 * FieldSize(5, 4) + FieldSize(8, 4) + FieldSize(8, 2) << with([](SCommonClient& c) { c.KeyID = 2; });

    // A field that cannot be read whole ends the record before it; earlier fields stay.
    QTest::newRow("K reaches past the end")
        << ClientRecordBuilder().Marker().U32(u"KeyID", 5).RawField(ClientRecordBuilder::Utf16Le(u"Local", true), 0xFFFFFFFFu, {}, 0).Data()
        << 2 + FieldSize(5, 4) << with([](SCommonClient& c) { c.KeyID = 5; });
    QTest::newRow("V reaches past the end")
        << ClientRecordBuilder().Marker().U32(u"KeyID", 5).RawField(ClientRecordBuilder::Utf16Le(u"Local", true), 12, {1, 0, 0, 0}, 0xFFFFFFFFu).Data()
        << 2 + FieldSize(5, 4) << with([](SCommonClient& c) { c.KeyID = 5; });
    QTest::newRow("V one byte too long")
        << ClientRecordBuilder().Marker().U32(u"KeyID", 5).RawField(ClientRecordBuilder::Utf16Le(u"Local", true), 12, {1, 0, 0, 0}, 5).Data()
        << 2 + FieldSize(5, 4) << with([](SCommonClient& c) { c.KeyID = 5; });
    // With the 10 fixed bytes, 4 + 0xFFFFFFFA + 10 passes 2^32. The row expects this field to be
    // refused rather than wrap around to a small size.
    QTest::newRow("K + V overflow 32 bits")
        << ClientRecordBuilder().Marker().RawField({'a', 0, 0, 0}, 4, {1, 2, 3, 4}, 0xFFFFFFFAu).Data()
        << 2L << none;
    // These 11 bytes hold two leading bytes, K = 2, a two-byte key and only 3 of the 4 bytes of
    // the value length.
    QTest::newRow("truncated value length")
        << ClientRecordBuilder().Marker().Bytes({0, 0, 2, 0, 0, 0, 0, 0, 4, 0, 0}).Data() << 2L << none;
    // Seven trailing bytes are fewer than the 10 fixed bytes of a field, so they are left outside
    // the record.
    QTest::newRow("trailing bytes that are no field")
        << ClientRecordBuilder().Marker().U32(u"KeyID", 5).Bytes({1, 2, 3, 4, 5, 6, 7}).Data()
        << 2 + FieldSize(5, 4) << with([](SCommonClient& c) { c.KeyID = 5; });
    // A second marker ends the record; the bytes used do not include that marker.
    QTest::newRow("ends at the next marker")
        << ClientRecordBuilder().Marker().U32(u"KeyID", 5).Marker().U32(u"KeyID", 6).Data()
        << 2 + FieldSize(5, 4) << with([](SCommonClient& c) { c.KeyID = 5; });
}

void TestClientRecords::decodeRecord()
{
    QFETCH(Bytes, data);
    QFETCH(long, used);
    QFETCH(SCommonClient, expected);

    SCommonClient client;
    // Decode from a copy of exactly the given size, so that ASan sees any read past it.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[data.size() + 1]);
    std::copy(data.begin(), data.end(), exact.get());
    QCOMPARE(ReadClientDataFromBuffer(exact.get(), data.size(), &client), used);
    // A refused record has no fields worth comparing.
    if (used < 0)
        return;
    QCOMPARE(client.CliNum, expected.CliNum);
    QCOMPARE(client.AppNum, expected.AppNum);
    QCOMPARE(client.KeyID, expected.KeyID);
    QCOMPARE(client.curTimer, expected.curTimer);
    QCOMPARE(client.Local, expected.Local);
    QCOMPARE(client.HostIp, expected.HostIp);
    // Comparing as QString gives readable failure output; the next line compares the exact wide
    // strings.
    QCOMPARE(QString::fromStdWString(client.HostID), QString::fromStdWString(expected.HostID));
    QVERIFY(client.HostID == expected.HostID);
    QCOMPARE(FromBytes(Bytes(client.AppName.begin(), client.AppName.end())),
             FromBytes(Bytes(expected.AppName.begin(), expected.AppName.end())));
    QCOMPARE(QString::fromStdWString(client.ClientID), QString::fromStdWString(expected.ClientID));
    QVERIFY(client.ClientID == expected.ClientID);
}

void TestClientRecords::decodeList_data()
{
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<QList<unsigned int>>("keyIds");

    QTest::newRow("empty payload") << Bytes{} << QList<unsigned int>{};
    QTest::newRow("no marker") << Bytes{0, 0, 0, 0, 0, 0, 0, 0} << QList<unsigned int>{};
    // A lone marker gives one record with a default KeyID of 0.
    QTest::newRow("just FF FF") << Bytes{0xFF, 0xFF} << QList<unsigned int>{0};
    QTest::newRow("first record without fields")
        << ClientRecordBuilder().Marker().Marker().U32(u"KeyID", 2).Data() << QList<unsigned int>{0, 2};
    QTest::newRow("three records")
        << ClientRecordBuilder().Marker().U32(u"KeyID", 1).Marker().U32(u"KeyID", 2).Marker().U32(u"KeyID", 3).Data()
        << QList<unsigned int>{1, 2, 3};
    // A refused record ends the list: the record before it stays, and the one after it is never
    // read.
    QTest::newRow("KeyID with V=5 ends the list before its record")
        << ClientRecordBuilder().Marker().U32(u"KeyID", 1).Marker().Field(u"KeyID", Bytes(5, 0)).Marker().U32(u"KeyID", 3).Data()
        << QList<unsigned int>{1};
    // V = 400 reaches past the end, so the second record ends before that field. Its remaining
    // bytes are no marker, so the list stops there.
    QTest::newRow("field that does not fit ends the list after its record")
        << ClientRecordBuilder().Marker().U32(u"KeyID", 1).RawField(ClientRecordBuilder::Utf16Le(u"Local", true), 12, {1, 0, 0, 0}, 400)
               .Marker().U32(u"KeyID", 3).Data()
        << QList<unsigned int>{1};
    // Three bytes that are neither a field nor a marker stop the list after the first record.
    QTest::newRow("garbage after a record ends the list")
        << ClientRecordBuilder().Marker().U32(u"KeyID", 1).Bytes({1, 2, 3}).Marker().U32(u"KeyID", 3).Data()
        << QList<unsigned int>{1};
    // One 0xFF is half a marker and does not start a record.
    QTest::newRow("a lone FF after a record is no record")
        << ClientRecordBuilder().Marker().U32(u"KeyID", 1).Bytes({0xFF}).Data()
        << QList<unsigned int>{1};
}

void TestClientRecords::decodeList()
{
    QFETCH(Bytes, data);
    QFETCH(QList<unsigned int>, keyIds);

    const std::vector<SCommonClient> records = ReadClientRecords(data.data(), data.size());
    QList<unsigned int> decoded;
    for (const SCommonClient& record : records)
        decoded.append(record.KeyID);
    QCOMPARE(decoded, keyIds);
}

// Every prefix of a valid payload decodes within the given bytes (ASan checks the reads) and
// never reports more bytes than it was given.
void TestClientRecords::neverReadsPastTheGivenBytes()
{
    ClientRecordBuilder builder;
    builder.AddClient({1, u"Бухгалтерия", 30, u"Иванов", 0x0A000001, u"", false});
    builder.AddClient({2, u"Склад", 60, u"petrov", 0, u"WS-12", true});
    const Bytes& full = builder.Data();
    for (std::size_t size = 0; size <= full.size(); ++size) {
        // Each prefix length gets its own buffer of exactly that many bytes, with at least one
        // byte allocated.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[size ? size : 1]);
        std::copy(full.begin(), full.begin() + static_cast<long>(size), exact.get());
        std::size_t offset = 0;
        int records = 0;
        while (offset < size) {
            SCommonClient client;
            const long used = ReadClientDataFromBuffer(exact.get() + offset, size - offset, &client);
            // A refusal or zero bytes used ends the walk over this prefix.
            if (used <= 0)
                break;
            // Every record uses at least its 2-byte marker, which keeps the loop advancing.
            QVERIFY(used >= 2);
            QVERIFY(static_cast<std::size_t>(used) <= size - offset);
            offset += static_cast<std::size_t>(used);
            // The prefix never holds more records than the two that were added.
            QVERIFY(++records <= 2);
        }
    }
    QCOMPARE(ReadClientRecords(full.data(), full.size()).size(), std::size_t(2));
}

void TestClientRecords::listOfEmptyRecordsIsCapped()
{
    // Nothing but markers: every two bytes are one client without fields.
    const std::vector<unsigned char> markers(2 * (kMaxClientRecords + 100), 0xFF);
    QCOMPARE(ReadClientRecords(markers.data(), markers.size()).size(), kMaxClientRecords);
}

void TestClientRecords::buildRecord()
{
    // With resolution off, pcName is the dotted address text rather than a looked-up name.
    CNameInfoGetter::Instance()->EnableClientNameResolve(false);
    const unsigned int manager = 0x0A010203; // 10.1.2.3

    {   // An address of its own: pcName is its dotted text.
        const Bytes data = ClientRecordBuilder().AddClient({0x1234, u"Склад", 45, u"user", 0xC0A80114, u"ignored", false}).Data();
        const auto records = ReadClientRecords(data.data(), data.size());
        QCOMPARE(records.size(), std::size_t(1));
        const CClientRecord record(records[0], manager);
        QCOMPARE(record.GetPcName(), QStringLiteral("192.168.1.20"));
        QCOMPARE(record.GetKeyId(), 0x1234u);
        QCOMPARE(record.GetAppName(), QStringLiteral("Склад"));
        QCOMPARE(record.GetTimeout(), 45u);
        QCOMPARE(record.GetUserId(), QStringLiteral("user"));
        QVERIFY(!record.IsLocal());
    }
    {   // A local client with an address takes the Manager's.
        const Bytes data = ClientRecordBuilder().AddClient({1, u"a", 1, u"u", 0xC0A80114, u"", true}).Data();
        const CClientRecord record(ReadClientRecords(data.data(), data.size()).at(0), manager);
        // The Manager address 0x0A010203 appears in place of the client's own address.
        QCOMPARE(record.GetPcName(), QStringLiteral("10.1.2.3"));
        QVERIFY(record.IsLocal());
    }
    {   // No address: the host identifier, also for a local client.
        const Bytes data = ClientRecordBuilder().AddClient({1, u"a", 1, u"u", 0, u"WS-12", true}).Data();
        const CClientRecord record(ReadClientRecords(data.data(), data.size()).at(0), manager);
        QCOMPARE(record.GetPcName(), QStringLiteral("WS-12"));
        QVERIFY(record.IsLocal());
    }
    {   // Application name of 40 letters without a zero unit, and texts beyond the BMP.
        SCommonClient client;
        client.AppName = AppNameBytes(std::u16string(40, u'z'));
        client.ClientID = W(U"😀ю");
        client.HostID = W(U"𝔘");
        const CClientRecord record(client, manager);
        QCOMPARE(record.GetAppName(), QString(40, QLatin1Char('z')));
        QCOMPARE(record.GetUserId(), QStringLiteral("😀ю"));
        QCOMPARE(record.GetPcName(), QStringLiteral("𝔘"));
    }
}

// With resolution on, a client address is looked up (in host byte order) and its name shown.
void TestClientRecords::addressedClientIsLookedUp()
{
    CNameInfoGetter* getter = CNameInfoGetter::Instance();
    getter->EnableClientNameResolve(true);
    SCommonClient client;
    // The bytes 127, 0, 0, 1 are in network order, and the lookup is keyed by 0x7F000001.
    const unsigned char loopback[4] = {127, 0, 0, 1};
    std::memcpy(&client.HostIp, loopback, 4);
    const CClientRecord record(client, 0x0A010203);
    // Resolution runs asynchronously, so the test polls for up to 5000 ms until the name appears.
    QTRY_VERIFY_WITH_TIMEOUT(!getter->GetResolvedClientName(0x7F000001).isEmpty(), 5000);
    const QString name = getter->GetResolvedClientName(0x7F000001);
    QCOMPARE(record.GetPcName(), name);
    getter->EnableClientNameResolve(false);
    // With resolution off again, the same record falls back to the dotted text.
    QCOMPARE(record.GetPcName(), QStringLiteral("127.0.0.1"));
}

// The record's texts are built by hand for speed; they must be what Qt's and the C library's
// generic converters make of the same input, to the null-ness of an empty text.
void TestClientRecords::textsAsTheGenericConvertersMakeThem_data()
{
    QTest::addColumn<std::wstring>("text");
    QTest::addColumn<unsigned int>("address");
    QTest::newRow("empty, address 0.0.0.1") << std::wstring() << 0x00000001u;
    QTest::newRow("Latin, 255.255.255.255") << W(U"user") << 0xFFFFFFFFu;
    QTest::newRow("Cyrillic, 10.0.100.9") << W(U"Пользователь") << 0x0A006409u;
    QTest::newRow("beyond the BMP, 192.168.1.20") << W(U"😀ю𝔘") << 0xC0A80114u;
    QTest::newRow("leading byte-order mark") << W(U"\uFEFFname") << 0x01020304u;
    QTest::newRow("byte-order mark alone") << W(U"\uFEFF") << 0x7F000001u;
    QTest::newRow("byte-order mark inside") << W(U"a\uFEFFb") << 0x64646464u;
    QTest::newRow("replacement character") << W(U"\uFFFD\U0010FFFF") << 0x0A0A0A0Au;
}

void TestClientRecords::textsAsTheGenericConvertersMakeThem()
{
    QFETCH(std::wstring, text);
    QFETCH(unsigned int, address);
    CNameInfoGetter::Instance()->EnableClientNameResolve(false);
    const QString expected = QString::fromStdWString(text);

    SCommonClient named;
    named.ClientID = text;
    named.HostID = text;
    // Manager address 0 and no client address make pcName come from HostID.
    const CClientRecord byName(named, 0);
    QCOMPARE(byName.GetUserId(), expected);
    QCOMPARE(byName.GetUserId().isNull(), expected.isNull());
    QCOMPARE(byName.GetPcName(), expected);
    QCOMPARE(byName.GetPcName().isNull(), expected.isNull());

    SCommonClient addressed;
    // HostIp holds the address in network order, so htonl comes first; inet_ntop on the same bytes
    // gives the expected text.
    const unsigned int networkOrder = htonl(address);
    std::memcpy(&addressed.HostIp, &networkOrder, 4);
    char dotted[INET_ADDRSTRLEN] = {};
    QVERIFY(inet_ntop(AF_INET, &networkOrder, dotted, sizeof(dotted)));
    QCOMPARE(CClientRecord(addressed, 0).GetPcName(), QString::fromLatin1(dotted));

    // The application name: up to 40 units, ending at the first zero unit.
    SCommonClient application;
    QString appName;
    std::u16string units;
    // Takes at most the first 40 UTF-16 units, so a character beyond the BMP uses 2 of them.
    for (const QChar unit : expected.left(40)) {
        units.push_back(unit.unicode());
        appName.append(unit);
    }
    application.AppName = AppNameBytes(units);
    QCOMPARE(CClientRecord(application, 0).GetAppName(), appName);
    QCOMPARE(CClientRecord(application, 0).GetAppName().isNull(), appName.isNull());
}

void TestClientRecords::equalityAndLocalCount()
{
    SCommonClient a;
    a.KeyID = 1;
    a.ClientID = L"u";
    SCommonClient b = a;
    SCommonClient c = a;
    // Any non-zero Local counts as local, so c with 5 is the only local record among the four.
    c.Local = 5;
    SCommonClient d = a;
    d.HostID = L"x";
    const std::vector<CClientRecord> records{CClientRecord(a, 0), CClientRecord(b, 0), CClientRecord(c, 0), CClientRecord(d, 0)};
    QVERIFY(records[0] == records[1]);
    QVERIFY(records[0] != records[2]);
    QVERIFY(records[0] != records[3]);
    QCOMPARE(GetLocalClientsCount(records), std::size_t(1));
    QCOMPARE(GetLocalClientsCount({}), std::size_t(0));
}

// The stand-in Manager encodes the clients it is given on its own; its reply decodes back to them.
void TestClientRecords::decodesStandinReply()
{
    const QString standin = test_support::StandinPath();
    if (standin.isEmpty() || !QFileInfo(standin).isExecutable())
        QSKIP("the stand-in Manager is not built");

    struct Expected { unsigned int keyId; QString application; unsigned int timeout; QString userId;
                      QString address; QString hostId; bool local; };
    const QList<Expected> clients = {
        {0x1A2B3C4D, QStringLiteral("Бухгалтерия"), 30, QStringLiteral("Иванов И.И."), QStringLiteral("192.168.1.20"), QString(), false},
        {2, QStringLiteral("Report Designer"), 4294967295u, QStringLiteral("admin"), QString(), QStringLiteral("WS-12"), false},
        {0, QString(40, QLatin1Char('A')), 0, QStringLiteral("x😀y"), QStringLiteral("10.0.0.5"), QString(), true},
        {4294967295u, QStringLiteral("Склад"), 60, QString(), QString(), QStringLiteral("ПК-Склад"), true},
    };
    QJsonArray array;
    for (const Expected& c : clients) {
        // JSON numbers are doubles, which hold 4294967295 exactly.
        QJsonObject o{{"keyId", static_cast<double>(c.keyId)}, {"application", c.application},
                      {"timeout", static_cast<double>(c.timeout)}, {"userId", c.userId}, {"local", c.local}};
        // An empty address or host identifier is left out of the object rather than written as an
        // empty string.
        if (!c.address.isEmpty())
            o.insert("address", c.address);
        if (!c.hostId.isEmpty())
            o.insert("hostId", c.hostId);
        array.append(o);
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("clients.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(array).toJson());
    file.close();

    QProcess manager;
    manager.start(standin, {"--listen", "127.0.0.1:0", "--clients", file.fileName()});
    QVERIFY(manager.waitForStarted(5000));
    // The guard ends the process on every exit path; kill follows only if terminate has not worked
    // within 3 s.
    auto stop = qScopeGuard([&] { manager.terminate(); if (!manager.waitForFinished(3000)) manager.kill(); });
    quint16 port = 0;
    QByteArray output;
    QDeadlineTimer deadline(5000);
    // The accumulated output is split again on each pass, so a line that came in two reads is
    // found once it is whole.
    while (port == 0 && !deadline.hasExpired() && manager.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
        output += manager.readAllStandardOutput();
        for (const QByteArray& line : output.split('\n'))
            if (line.startsWith("LISTENING "))
                port = static_cast<quint16>(line.mid(10).trimmed().toUInt());
    }
    QVERIFY2(port != 0, output.constData());

    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(socket.waitForConnected(3000));
    // A 140-byte request: the 12 fixed bytes followed by zeros.
    QByteArray request(140, '\0');
    request.replace(0, 12, QByteArray("VNT\0\x8c\0\0\0\0\x02\x01\0", 12));
    socket.write(request);
    QVERIFY(socket.waitForBytesWritten(3000));
    QByteArray reply;
    deadline.setRemainingTime(5000);
    // Wants 140 bytes until the header is complete, then 140 plus the little-endian length in
    // bytes 16-19; bytes 10 02 00 00 give 140 + 528 = 668.
    auto wanted = [&reply] {
        if (reply.size() < 140)
            return 140;
        const auto* h = reinterpret_cast<const unsigned char*>(reply.constData());
        return 140 + static_cast<int>(h[16] | h[17] << 8 | h[18] << 16 | h[19] << 24);
    };
    // Data already buffered does not trigger waitForReadyRead, so bytesAvailable is checked first.
    while (reply.size() < wanted() && !deadline.hasExpired()
           && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))))
        reply += socket.readAll();
    QCOMPARE(reply.size(), wanted());
    QCOMPARE(reply.left(4), QByteArray("VNT\0", 4));

    const auto* payload = reinterpret_cast<const unsigned char*>(reply.constData()) + 140;
    const std::vector<SCommonClient> records = ReadClientRecords(payload, static_cast<std::size_t>(reply.size() - 140));
    QCOMPARE(records.size(), static_cast<std::size_t>(clients.size()));
    CNameInfoGetter::Instance()->EnableClientNameResolve(false);
    const unsigned int managerIp = 0x7F000001;
    for (int i = 0; i < clients.size(); ++i) {
        const Expected& c = clients[i];
        const SCommonClient& r = records[static_cast<std::size_t>(i)];
        QCOMPARE(r.KeyID, c.keyId);
        QCOMPARE(r.curTimer, c.timeout);
        QCOMPARE(r.Local != 0, c.local);
        QCOMPARE(QString::fromStdWString(r.ClientID), c.userId);
        QCOMPARE(QString::fromStdWString(r.HostID), c.hostId);
        const auto* ip = reinterpret_cast<const unsigned char*>(&r.HostIp);
        // The address bytes are printed in the order received; 0 means the client has no address.
        const QString address = r.HostIp == 0 ? QString()
            : QStringLiteral("%1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]);
        QCOMPARE(address, c.address);
        const CClientRecord record(r, managerIp);
        QCOMPARE(record.GetKeyId(), c.keyId);
        QCOMPARE(record.GetAppName(), c.application);
        QCOMPARE(record.GetTimeout(), c.timeout);
        QCOMPARE(record.GetUserId(), c.userId);
        QCOMPARE(record.IsLocal(), c.local);
        const QString pcName = c.address.isEmpty() ? c.hostId : (c.local ? QStringLiteral("127.0.0.1") : c.address);
        QCOMPARE(record.GetPcName(), pcName);
    }
}

QTEST_GUILESS_MAIN(TestClientRecords)
#include "tst_clientrecords.moc"
