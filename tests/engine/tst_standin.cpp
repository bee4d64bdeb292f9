// The stand-in Manager against raw sockets: what it sends must be the wire formats exactly,
// since the monitor's decoders are tested against it.

#include "tests/support/StandinManager.h"
#include "tests/support/TestPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/sem.h>
#include <unistd.h>

using test_support::StandinClientSpec;
using test_support::StandinManager;

namespace {

// Length of the request and of the reply header. The field at offset 16 of a reply is checked as
// the reply size minus this length.
constexpr int kHeader = 140;
const QHostAddress kLoopback(QHostAddress::LocalHost);

// Twelve fixed bytes followed by filler for bytes 12 to 139. Each filler byte is i * 37 truncated
// to one byte, so i = 12 gives 444, which stores as 0xBC. wrongRequestGetsNoReply shows that only
// the fixed bytes are checked.
QByteArray ValidRequest()
{
    QByteArray request = QByteArray::fromHex("564e54008c00000000020100");
    for (int i = 12; i < kHeader; ++i)
        request.append(static_cast<char>(i * 37));
    return request;
}

// Little-endian read that walks from the highest byte down: bytes 01 02 03 04 give 0x04030201.
quint32 Le32(const QByteArray& bytes, int offset)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}

// Result of one Exchange; a failed connect leaves every field at its default.
struct Reply
{
    QByteArray bytes;
    bool closed = false;   // the stand-in closed the connection
    qint64 elapsedMs = 0;  // from the request to the end of the reading
};

// Sends a request and reads until the stand-in closes, or until nothing arrives for waitMs,
// or until limit bytes have come.
Reply Exchange(quint16 port, const QByteArray& request = ValidRequest(), int waitMs = 3000,
               qint64 limit = 1 << 26)
{
    Reply reply;
    QTcpSocket socket;
    // If the connect fails, an empty reply with closed false is returned.
    socket.connectToHost(kLoopback, port);
    if (!socket.waitForConnected(3000))
        return reply;
    QElapsedTimer timer;
    timer.start();
    socket.write(request);
    socket.waitForBytesWritten(3000);
    while (reply.bytes.size() < limit) {
        // Reading stops when nothing arrives for waitMs. closed is true only if the peer dropped
        // the connection, so a silent peer that keeps the connection open gives closed false after
        // the full wait.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(waitMs)) {
            reply.closed = socket.state() == QAbstractSocket::UnconnectedState;
            break;
        }
        // Never reads past limit, so the over-limit case stops after the header.
        reply.bytes.append(socket.read(qMin(socket.bytesAvailable(), limit - reply.bytes.size())));
    }
    // Picks up bytes that arrived together with the disconnect.
    reply.bytes.append(socket.read(qMin(socket.bytesAvailable(), limit - reply.bytes.size())));
    reply.elapsedMs = timer.elapsed();
    return reply;
}

using Record = QMap<QString, QByteArray>;

// An independent reading of the client records: FF FF, then fields 00 00, K, key, V, value.
QVector<Record> WalkRecords(const QByteArray& payload, bool* whole)
{
    // Each field takes 10 + K + V bytes, made of two zero bytes, K, the key, V and the value. A
    // key of 6 UTF-16 units including its zero (12 bytes) with a 4-byte value takes 26 bytes.
    QVector<Record> records;
    qint64 at = 0;
    const qint64 size = payload.size();
    // A payload that does not begin with FF FF gives no records and leaves at at 0, so whole is
    // false unless the payload is empty.
    while (at + 2 <= size && payload.mid(at, 2) == "\xFF\xFF") {
        at += 2;
        Record record;
        // At least six bytes are needed for the two zero bytes plus K.
        while (at + 6 <= size && payload.at(at) == 0 && payload.at(at + 1) == 0) {
            const qint64 k = Le32(payload, at + 2);
            // The key and the four bytes of V must both fit before V is read.
            if (at + 10 + k > size)
                break;
            const qint64 v = Le32(payload, at + 6 + k);
            if (at + 10 + k + v > size)
                break;
            const QByteArray key = payload.mid(at + 6, k);
            // The key is UTF-16LE with its zero unit inside K.
            QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(key.constData()), k / 2);
            // A key without a trailing zero unit is stored under a marker name, so any lookup by
            // its real name fails.
            if (!name.endsWith(QChar(0)))
                name = QStringLiteral("<no zero unit>");
            name.chop(1);
            // A key repeated within one record keeps its last value.
            record.insert(name, payload.mid(at + 10 + k, v));
            at += 10 + k + v;
        }
        records.append(record);
    }
    *whole = at == size;
    return records;
}

QByteArray Utf16(const QString& text, bool terminate = true)
{
    // The QString's UTF-16 units, two bytes each, plus a two-byte zero unless terminate is false:
    // "AB" gives six bytes.
    QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    if (terminate)
        bytes.append(2, '\0');
    return bytes;
}

// Little-endian encoding, the inverse of Le32: 0x01020304 gives 04 03 02 01.
QByteArray Number(quint32 value)
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i)
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
}

} // namespace

class TestStandin : public QObject
{
    Q_OBJECT

private slots:
    void replyCarriesHeaderGuidAndClients();
    void wrongRequestGetsNoReply();
    void faults_data();
    void faults();
    void manyListenersAreManyManagers();
    void generatedClientsAreVariedAndReproducible();
    void passiveAnnouncement();
    void activeSearchAnswer();
    void sharedMemoryBlock();
    void sharedMemoryBlockOfAnotherManager();
    void commandLine();
};

void TestStandin::replyCarriesHeaderGuidAndClients()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("clients.json"));
    const QString fortyLetters = QStringLiteral("Проектирование инженерных сетей зданий 2");
    // Exactly forty units, so AppName is filled with no room for a zero unit.
    QCOMPARE(fortyLetters.size(), 40);
    // Fields in order: key id, application, timeout, user id, address, host id, local. Together
    // these cover an empty address, an empty host id, the largest key id, a zero timeout and a
    // character outside the BMP.
    const QVector<StandinClientSpec> clients = {
        {0x01020304, QStringLiteral("Бухгалтерия 8.3"), 300, QStringLiteral("Иванов И.И."),
         QStringLiteral("192.168.1.20"), QString(), false},
        {7, QStringLiteral("AutoCAD"), 60, QStringLiteral("j.smith"), QString(), QStringLiteral("WS-12"), false},
        {0xFFFFFFFF, fortyLetters, 0, QStringLiteral("Тестер \U0001F600"), QStringLiteral("127.0.0.1"),
         QString(), true},
    };
    QVERIFY(StandinManager::WriteClientsFile(file, clients));
    StandinManager standin;
    QVERIFY2(standin.Start({QStringLiteral("--clients"), file, QStringLiteral("--guid"),
                            QStringLiteral("00112233445566778899aabbccddeeff")}),
             qPrintable(standin.Error()));
    // The GUID reported by the process must be the one given on the command line.
    QCOMPARE(standin.Guid(), QByteArray::fromHex("00112233445566778899aabbccddeeff"));

    const Reply reply = Exchange(standin.Port());
    QVERIFY(reply.closed);
    QVERIFY(reply.bytes.size() >= kHeader);
    QCOMPARE(reply.bytes.left(4), QByteArray("VNT\0", 4));
    // The header's length field at offset 16 must equal exactly the number of payload bytes that
    // came.
    QCOMPARE(qint64(Le32(reply.bytes, 16)), qint64(reply.bytes.size() - kHeader));
    QCOMPARE(reply.bytes.mid(20, 16), standin.Guid());

    bool whole = false;
    const QVector<Record> records = WalkRecords(reply.bytes.mid(kHeader), &whole);
    QVERIFY(whole);
    QCOMPARE(records.size(), clients.size());
    for (int i = 0; i < clients.size(); ++i) {
        const Record& r = records.at(i);
        const StandinClientSpec& c = clients.at(i);
        // CliNum numbers the clients from 1 in the order of the file.
        QCOMPARE(r.value(QStringLiteral("CliNum")), Number(i + 1));
        QCOMPARE(r.value(QStringLiteral("KeyID")), Number(c.keyId));
        QCOMPARE(r.value(QStringLiteral("curTimer")), Number(c.timeout));
        QCOMPARE(r.value(QStringLiteral("Local")), Number(c.local ? 1 : 0));
        QCOMPARE(r.value(QStringLiteral("ClientID")), Utf16(c.userId));
        // HostID appears only when a host id was given; an empty one leaves out the field.
        QCOMPARE(r.contains(QStringLiteral("HostID")), !c.hostId.isEmpty());
        if (!c.hostId.isEmpty())
            QCOMPARE(r.value(QStringLiteral("HostID")), Utf16(c.hostId));
    }
    // The address first octet first; none is four zero bytes.
    QCOMPARE(records[0].value(QStringLiteral("HostIp")), QByteArray::fromHex("c0a80114"));
    // An empty address is sent as four zero bytes.
    QCOMPARE(records[1].value(QStringLiteral("HostIp")), QByteArray(4, '\0'));
    QCOMPARE(records[2].value(QStringLiteral("HostIp")), QByteArray::fromHex("7f000001"));
    // A name of 40 units fills the field without a zero unit.
    QCOMPARE(records[0].value(QStringLiteral("AppName")), Utf16(clients[0].application));
    QCOMPARE(records[2].value(QStringLiteral("AppName")), Utf16(fortyLetters, false));
    // Forty units of two bytes each give 80 bytes.
    QCOMPARE(records[2].value(QStringLiteral("AppName")).size(), 80);
    // A character outside the BMP goes out as a surrogate pair.
    QCOMPARE(records[2].value(QStringLiteral("ClientID")).mid(14, 4), QByteArray::fromHex("3dd800de"));

    // Every connection gets its own whole reply.
    QCOMPARE(Exchange(standin.Port()).bytes, reply.bytes);
    standin.Stop();
    QVERIFY(standin.ExitedCleanly());
}

void TestStandin::wrongRequestGetsNoReply()
{
    StandinManager standin;
    QVERIFY2(standin.Start({}), qPrintable(standin.Error()));
    // Flips one bit at each of several offsets within the fixed twelve bytes. The one-second wait
    // limits the cost of each case, and the connection must be closed with nothing sent.
    for (int at : {0, 3, 4, 8, 11}) {
        QByteArray request = ValidRequest();
        request[at] = static_cast<char>(request.at(at) ^ 0x40);
        const Reply reply = Exchange(standin.Port(), request, 1000);
        QVERIFY2(reply.bytes.isEmpty(), qPrintable(QString::number(at)));
        QVERIFY(reply.closed);
    }
    // Only the first twelve bytes are fixed.
    QByteArray request = ValidRequest();
    // Changing the last filler byte still yields a full reply.
    request[139] = '\x55';
    QVERIFY(Exchange(standin.Port(), request).bytes.size() >= kHeader);
}

void TestStandin::faults_data()
{
    QTest::addColumn<QString>("fault");
    // Each row is passed as the --fault argument; faults() has one check branch per exact string.
    QTest::newRow("slow") << QStringLiteral("slow=300");
    QTest::newRow("silent") << QStringLiteral("silent");
    QTest::newRow("close-header") << QStringLiteral("close-header=10");
    QTest::newRow("close-payload") << QStringLiteral("close-payload=5");
    QTest::newRow("close-payload past the records") << QStringLiteral("close-payload=100000");
    QTest::newRow("bad-magic") << QStringLiteral("bad-magic");
    QTest::newRow("over-limit") << QStringLiteral("over-limit");
    QTest::newRow("zero-guid") << QStringLiteral("zero-guid");
    QTest::newRow("throttle") << QStringLiteral("throttle=2000");
}

void TestStandin::faults()
{
    QFETCH(QString, fault);
    StandinManager standin;
    // Same client count, seed and GUID as the faultless process, so the two replies differ only by
    // what the fault does.
    QVERIFY2(standin.Start({QStringLiteral("--generate"), QStringLiteral("3"), QStringLiteral("--seed"),
                            QStringLiteral("9"), QStringLiteral("--fault"), fault}),
             qPrintable(standin.Error()));
    StandinManager sound;
    QVERIFY2(sound.Start({QStringLiteral("--generate"), QStringLiteral("3"), QStringLiteral("--seed"),
                          QStringLiteral("9"), QStringLiteral("--guid"), QString::fromLatin1(standin.Guid().toHex())}),
             qPrintable(sound.Error()));
    const QByteArray normal = Exchange(sound.Port()).bytes;
    // The payload must be longer than five bytes so that close-payload=5 cuts inside it.
    QVERIFY(normal.size() > kHeader + 5);

    if (fault.startsWith(QLatin1String("slow"))) {
        const Reply reply = Exchange(standin.Port());
        QCOMPARE(reply.bytes, normal);
        // Ten milliseconds of slack below the 300 for timer granularity.
        QVERIFY2(reply.elapsedMs >= 290, qPrintable(QString::number(reply.elapsedMs)));
    } else if (fault == QLatin1String("silent")) {
        const Reply reply = Exchange(standin.Port(), ValidRequest(), 400);
        QVERIFY(reply.bytes.isEmpty());
        // The connection stays open and silent for the whole 400 ms wait.
        QVERIFY(!reply.closed);
    } else if (fault == QLatin1String("close-header=10")) {
        const Reply reply = Exchange(standin.Port());
        QVERIFY(reply.closed);
        QCOMPARE(reply.bytes, normal.left(10));
    } else if (fault == QLatin1String("close-payload=5")) {
        const Reply reply = Exchange(standin.Port());
        QVERIFY(reply.closed);
        QCOMPARE(reply.bytes, normal.left(kHeader + 5));
    } else if (fault == QLatin1String("close-payload=100000")) {
        // The header always announces more than comes.
        const Reply reply = Exchange(standin.Port());
        QVERIFY(reply.closed);
        QCOMPARE(reply.bytes.size(), kHeader + 100000);
        // One more than the 100000 bytes sent, so a reader waiting for the announced length never
        // gets it.
        QCOMPARE(Le32(reply.bytes, 16), 100001u);
        // Only the real records are compared; the bytes after them are not checked.
        QCOMPARE(reply.bytes.mid(kHeader, normal.size() - kHeader), normal.mid(kHeader));
    } else if (fault == QLatin1String("bad-magic")) {
        const Reply reply = Exchange(standin.Port());
        QCOMPARE(reply.bytes.size(), normal.size());
        QCOMPARE(reply.bytes.left(3), QByteArray("VNT"));
        // Only byte 3 differs; the length and everything after it match.
        QVERIFY(reply.bytes.at(3) != 0);
        QCOMPARE(reply.bytes.mid(4), normal.mid(4));
    } else if (fault == QLatin1String("over-limit")) {
        // The header alone; the 64 MiB behind it are not read here.
        const Reply reply = Exchange(standin.Port(), ValidRequest(), 3000, kHeader);
        QCOMPARE(reply.bytes.size(), kHeader);
        // 64 MiB is 67108864, and the field announces one byte more.
        QCOMPARE(Le32(reply.bytes, 16), 67108865u);
        QCOMPARE(reply.bytes.left(4), normal.left(4));
    } else if (fault == QLatin1String("zero-guid")) {
        QCOMPARE(standin.Guid(), QByteArray(16, '\0'));
        const Reply reply = Exchange(standin.Port());
        QCOMPARE(reply.bytes.mid(20, 16), QByteArray(16, '\0'));
        // Only the GUID bytes at 20 to 35 are zeroed; everything from offset 36 on matches.
        QCOMPARE(reply.bytes.mid(36), normal.mid(36));
    } else if (fault == QLatin1String("throttle=2000")) {
        // The whole reply, no faster than 2000 bytes a second (a 20 ms step may go at once).
        const Reply reply = Exchange(standin.Port(), ValidRequest(), 5000);
        QCOMPARE(reply.bytes, normal);
        // A 20 ms step at 2000 bytes a second is 40 bytes, which may be sent with no delay. A
        // 1040-byte reply therefore needs at least (1040 - 40) * 1000 / 2000 = 500 ms.
        const qint64 least = qint64(normal.size() - 40) * 1000 / 2000;
        QVERIFY2(reply.elapsedMs >= least,
                 qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(normal.size()).arg(reply.elapsedMs)));
    } else {
        QFAIL("no check for this fault");
    }
    // A fault never ends the stand-in.
    QVERIFY(standin.IsRunning());
    standin.Stop();
    QVERIFY(standin.ExitedCleanly());
}

void TestStandin::manyListenersAreManyManagers()
{
    StandinManager standin;
    QVERIFY2(standin.Start({QStringLiteral("--ports"), QStringLiteral("50"), QStringLiteral("--generate"),
                            QStringLiteral("2")}),
             qPrintable(standin.Error()));
    const QVector<quint16> ports = standin.Ports();
    // Fifty ports, all different.
    QCOMPARE(ports.size(), 50);
    QCOMPARE(QSet<quint16>(ports.begin(), ports.end()).size(), 50);
    QByteArray payload;
    QSet<QByteArray> guids;
    for (int i = 0; i < ports.size(); ++i) {
        const Reply reply = Exchange(ports.at(i));
        // Each port answers with the GUID listed for its index; the payload is the same on every
        // port, but the GUIDs must all differ.
        QCOMPARE(reply.bytes.mid(20, 16), standin.GuidOf(i));
        guids.insert(reply.bytes.mid(20, 16));
        if (i == 0)
            payload = reply.bytes.mid(kHeader);
        QCOMPARE(reply.bytes.mid(kHeader), payload);
    }
    QCOMPARE(guids.size(), 50);

    // From a given port upwards, skipping any in use.
    QTcpServer probe;
    // The probe keeps `first` busy, so the process must skip it and take three higher ports in
    // ascending order.
    QVERIFY(probe.listen(kLoopback, 0));
    const quint16 first = probe.serverPort();
    StandinManager consecutive;
    QVERIFY2(consecutive.Start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(first),
                                QStringLiteral("--ports"), QStringLiteral("3")}),
             qPrintable(consecutive.Error()));
    const QVector<quint16> from = consecutive.Ports();
    QCOMPARE(from.size(), 3);
    QVERIFY(from[0] > first && from[0] < from[1] && from[1] < from[2]);
}

void TestStandin::generatedClientsAreVariedAndReproducible()
{
    QTemporaryDir dir;
    QByteArray payloads[2];
    QVector<StandinClientSpec> dumps[2];
    // Two runs with the same seed must give identical payloads and identical client dumps.
    for (int run = 0; run < 2; ++run) {
        const QString file = dir.filePath(QStringLiteral("dump%1.json").arg(run));
        StandinManager standin;
        QVERIFY2(standin.Start({QStringLiteral("--generate"), QStringLiteral("200"), QStringLiteral("--seed"),
                                QStringLiteral("5"), QStringLiteral("--dump-clients"), file}),
                 qPrintable(standin.Error()));
        payloads[run] = Exchange(standin.Port()).bytes.mid(kHeader);
        QVERIFY(StandinManager::ReadClientsFile(file, &dumps[run]));
    }
    QCOMPARE(payloads[0], payloads[1]);
    QCOMPARE(dumps[0].size(), 200);
    bool whole = false;
    const QVector<Record> records = WalkRecords(payloads[0], &whole);
    QVERIFY(whole);
    QCOMPARE(records.size(), 200);

    int cyrillic = 0, latin = 0, withAddress = 0, withHostId = 0, local = 0;
    for (int i = 0; i < dumps[0].size(); ++i) {
        const StandinClientSpec& c = dumps[0].at(i);
        QCOMPARE(c.userId, dumps[1].at(i).userId);
        QCOMPARE(records[i].value(QStringLiteral("ClientID")), Utf16(c.userId));
        QCOMPARE(records[i].value(QStringLiteral("KeyID")), Number(c.keyId));
        const QString names = c.userId + c.application;
        // At least 21 of the 200 clients must fall into each group, and at least one client must
        // be local.
        if (names.contains(QRegularExpression(QStringLiteral("[А-яЁё]"))))
            ++cyrillic;
        if (names.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
            ++latin;
        withAddress += !c.address.isEmpty();
        withHostId += !c.hostId.isEmpty();
        local += c.local;
        // AppName holds forty units, as replyCarriesHeaderGuidAndClients shows.
        QVERIFY(c.application.size() <= 40);
    }
    QVERIFY(cyrillic > 20 && latin > 20 && withAddress > 20 && withHostId > 20 && local > 0);

    StandinManager big;
    QVERIFY2(big.Start({QStringLiteral("--payload-bytes"), QStringLiteral("50000")}), qPrintable(big.Error()));
    const Reply reply = Exchange(big.Port());
    // The requested payload size is a minimum, and the length field still matches the bytes sent.
    QVERIFY(Le32(reply.bytes, 16) >= 50000u);
    QCOMPARE(qint64(Le32(reply.bytes, 16)), qint64(reply.bytes.size() - kHeader));
}

void TestStandin::passiveAnnouncement()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(kLoopback, 0));
    StandinManager standin;
    // Announces to the receiver every 100 ms, once for each of two listening ports.
    QVERIFY2(standin.Start({QStringLiteral("--announce"), QStringLiteral("127.0.0.1:%1").arg(receiver.localPort()),
                            QStringLiteral("--announce-interval"), QStringLiteral("100"), QStringLiteral("--ports"),
                            QStringLiteral("2")}),
             qPrintable(standin.Error()));
    QSet<QByteArray> expected;
    for (int i = 0; i < 2; ++i) {
        // Six fixed bytes, then the port high byte first, then the 16-byte GUID, for 24 bytes in
        // all.
        QByteArray datagram = QByteArray::fromHex("564e54000002");
        datagram.append(static_cast<char>(standin.Ports()[i] >> 8)).append(static_cast<char>(standin.Ports()[i] & 0xFF));
        datagram.append(standin.GuidOf(i));
        expected.insert(datagram);
    }
    QSet<QByteArray> seen;
    QElapsedTimer timer;
    timer.start();
    // Announcements repeat: within a second both Managers are heard at least twice.
    int count = 0;
    // Stops after four datagrams or after three seconds. A timed-out wait goes back to the check
    // of the elapsed time.
    while (count < 4 && timer.elapsed() < 3000) {
        if (!receiver.hasPendingDatagrams() && !receiver.waitForReadyRead(500))
            continue;
        QByteArray datagram(64, '\0');
        datagram.resize(int(receiver.readDatagram(datagram.data(), datagram.size())));
        QCOMPARE(datagram.size(), 24);
        seen.insert(datagram);
        ++count;
    }
    QCOMPARE(count, 4);
    // Both ports must be heard, and nothing else.
    QCOMPARE(seen, expected);
}

void TestStandin::activeSearchAnswer()
{
    QTcpServer searcher;
    QVERIFY(searcher.listen(kLoopback, 0));
    StandinManager standin;
    // Port 0 lets the process choose its UDP port, which SearchPort reports.
    QVERIFY2(standin.Start({QStringLiteral("--answer-search"), QStringLiteral("0")}), qPrintable(standin.Error()));
    QVERIFY(standin.SearchPort() != 0);

    QUdpSocket udp;
    const quint16 port = searcher.serverPort();
    // Anything but the two-byte datagram is ignored.
    QByteArray wrong;
    // The port high byte first plus an extra zero byte makes three bytes, which must get no answer
    // within 300 ms.
    wrong.append(static_cast<char>(port >> 8)).append(static_cast<char>(port & 0xFF)).append('\0');
    QCOMPARE(udp.writeDatagram(wrong, kLoopback, standin.SearchPort()), qint64(3));
    QVERIFY(!searcher.waitForNewConnection(300));

    // The same two bytes without the extra one form a request the process answers by connecting to
    // that TCP port.
    QCOMPARE(udp.writeDatagram(wrong.left(2), kLoopback, standin.SearchPort()), qint64(2));
    QVERIFY(searcher.waitForNewConnection(3000));
    QTcpSocket* answer = searcher.nextPendingConnection();
    QVERIFY(answer);
    QByteArray hello;
    while (hello.size() < 4 && (answer->bytesAvailable() > 0 || answer->waitForReadyRead(3000)))
        hello.append(answer->read(4 - hello.size()));
    QByteArray expected;
    // The process's service port, high byte first, then two fixed bytes; this is the format
    // tst_searcher_active also expects.
    expected.append(static_cast<char>(standin.Port() >> 8)).append(static_cast<char>(standin.Port() & 0xFF));
    expected.append("\xEB\xEC");
    QCOMPARE(hello, expected);
    delete answer;
}

void TestStandin::sharedMemoryBlock()
{
    // POSIX shared memory objects appear under /dev/shm; the backslash is part of the object name.
    const QString path = QStringLiteral("/dev/shm/Global\\ZUDADERADI_SRV_MF");
    StandinManager standin;
    QVERIFY2(standin.Start({QStringLiteral("--shm")}), qPrintable(standin.Error()));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.size() >= 592);
    const QByteArray block = file.read(592);
    file.close();
    QCOMPARE(block.left(2), QByteArray("\xFF\xFF"));
    // Bytes 2 to 5 hold the end of the records. More than 102 means at least one 92-byte record
    // head after the first 10 bytes.
    const quint32 end = Le32(block, 2);
    QVERIFY(end > 102 && end <= 592);
    // The records as a monitor reads them: 6 bytes, an 82-byte name of 32-bit codes, L, value.
    QMap<QString, QByteArray> values;
    // A record head is 92 bytes: 6 bytes, an 82-byte name, and a four-byte length at +88, with the
    // value from +92. A 16-byte AgentGUID at offset 10 puts the next record at 118.
    for (quint32 at = 10; at + 92 < end;) {
        QString name;
        // The name ends at its first zero code or after twenty four-byte codes.
        for (quint32 c = at + 6; c + 4 <= at + 88 && Le32(block, int(c)) != 0; c += 4)
            name.append(QChar(Le32(block, int(c))));
        const quint32 length = Le32(block, int(at + 88));
        QVERIFY(at + 92 + length <= 592);
        values.insert(name, block.mid(int(at + 92), int(length)));
        at += 92 + length;
    }
    QCOMPARE(values.value(QStringLiteral("AgentGUID")), standin.Guid());
    const QByteArray port = values.value(QStringLiteral("wTcpIpLocalPort"));
    QCOMPARE(port.size(), 2);
    // The port is stored low byte first here, unlike the high-byte-first port of the UDP messages.
    QCOMPARE(quint16(quint8(port[0]) | (quint8(port[1]) << 8)), standin.Port());

    // The stand-in holds the object open, so a monitor leaves it in place.
    bool held = false;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(standin.ProcessId());
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[512] = {};
        // One byte is kept free for the terminator. An entry whose link target is the object's
        // path shows that the process holds it open.
        const ssize_t n = readlink(qPrintable(fds + QLatin1Char('/') + fd), target, sizeof target - 1);
        held = held || (n > 0 && QString::fromLocal8Bit(target, int(n)) == path);
    }
    QVERIFY(held);

    // The semaphore every user of the block meets: the key the GCC library's
    // std::hash<std::wstring> gives for the name, free (1) while nobody writes.
    const key_t key = static_cast<key_t>(std::hash<std::wstring>{}(L"Global\\ZUDADERADI_SRV_MF"));
    // Flags of 0 only find an existing semaphore, so a negative result means the process never
    // created it.
    const int semaphore = semget(key, 1, 0);
    QVERIFY(semaphore >= 0);
    // A monitor of another test may be reading the block this moment.
    QTRY_COMPARE(semctl(semaphore, 0, GETVAL), 1);

    standin.Stop();
    QVERIFY(standin.ExitedCleanly());
    // Stopping removes the object, while the semaphore stays and is still free.
    QVERIFY(!QFileInfo::exists(path));
    QTRY_COMPARE(semctl(semaphore, 0, GETVAL), 1);
}

// A block that another process holds open belongs to a running Manager: the stand-in refuses to
// start rather than take it away. One that nobody holds is left over and replaced.
void TestStandin::sharedMemoryBlockOfAnotherManager()
{
    // The leading slash is the form shm_open takes; the same name appears under /dev/shm.
    const char* const name = "/Global\\ZUDADERADI_SRV_MF";
    const QString path = QStringLiteral("/dev/shm") + QString::fromLatin1(name);
    StandinManager first;
    QVERIFY2(first.Start({QStringLiteral("--shm")}), qPrintable(first.Error()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray published = file.readAll();
    file.close();

    QProcess second;
    // Started as a plain QProcess so that its exit code and standard error can be read.
    second.start(test_support::StandinPath(), {QStringLiteral("--shm")});
    QVERIFY(second.waitForFinished(5000));
    // Exit code 1 here, unlike the 2 that commandLine expects for a bad command line.
    QCOMPARE(second.exitCode(), 1);
    const QString complaint = QString::fromLocal8Bit(second.readAllStandardError());
    QVERIFY2(complaint.contains(QLatin1String("held by another process")), qPrintable(complaint));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The refused start must leave the first process's block unchanged.
    QCOMPARE(file.readAll(), published);
    file.close();
    first.Stop();
    QVERIFY(!QFileInfo::exists(path));

    // Left behind by a Manager that died: nobody holds it.
    const int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(ftruncate(fd, 16), 0);
    ::close(fd);
    StandinManager third;
    QVERIFY2(third.Start({QStringLiteral("--shm")}), qPrintable(third.Error()));
    // The leftover object was replaced by a full-size block.
    QVERIFY(QFileInfo(path).size() >= 592);
    third.Stop();
    QVERIFY(!QFileInfo::exists(path));
}

void TestStandin::commandLine()
{
    // SIGINT ends it as cleanly as SIGTERM.
    StandinManager standin;
    QVERIFY2(standin.Start({}), qPrintable(standin.Error()));
    // Sent directly, bypassing Stop, so the exit is caused by SIGINT alone.
    QCOMPARE(::kill(pid_t(standin.ProcessId()), SIGINT), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!standin.IsRunning(), 3000);
    standin.Stop();
    QVERIFY(standin.ExitedCleanly());

    // A two-digit GUID, an unknown fault name, a listen address that cannot be parsed, and a
    // payload size of 9 next to --generate; each must be refused with exit code 2.
    for (const QStringList& wrong : {QStringList{QStringLiteral("--guid"), QStringLiteral("12")},
                                     QStringList{QStringLiteral("--fault"), QStringLiteral("sluggish")},
                                     QStringList{QStringLiteral("--listen"), QStringLiteral("nowhere")},
                                     QStringList{QStringLiteral("--generate"), QStringLiteral("1"),
                                                 QStringLiteral("--payload-bytes"), QStringLiteral("9")}}) {
        StandinManager refused;
        QVERIFY2(!refused.Start(wrong, 3000), qPrintable(wrong.join(QLatin1Char(' '))));
        QVERIFY(refused.Error().contains(QLatin1String("exit code 2")));
    }
}

QTEST_GUILESS_MAIN(TestStandin)
#include "tst_standin.moc"
