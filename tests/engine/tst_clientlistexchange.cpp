/*
 * Tests the client-list exchange against a fake Manager that serves one loopback connection on its
 * own thread. Each case scripts a reply: a 140-byte header from Header, optionally followed by
 * Payload bytes. FakeManager then records up to 140 request bytes and either answers, closes,
 * resets or drips the reply, while Exchange connects, times ExchangeClientList alone and notes
 * whether the socket ended up closed. Request may only be read after Join, because the serving
 * thread writes it. Further cases cover the request bytes, memory growth for a large announced
 * length, SIGPIPE, EINTR and the timeout-to-timeval conversion.
 */
#include "engine/ClientListExchange.h"
#include "net/AutoCloseSocket.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/ResidentMemory.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using test_support::LoopbackListener;
using test_support::ResetPeakResident;
using test_support::StatusKb;

namespace {

// The 12 bytes every request is expected to start with; requestBytes checks both GenerateSendData
// output and what the fake Manager actually receives against them.
const QByteArray kRequestPrefix("\x56\x4E\x54\x00\x8C\x00\x00\x00\x00\x02\x01\x00", 12);

// Magic goes in bytes 0-3 and payloadLength little-endian in bytes 16-19, so 0x4000001 gives 01 00
// 00 04 there; bytes 4-15 stay zero. Bytes 20-35 and 36-139 get position-dependent non-zero
// filler, so a byte copied to the wrong offset fails the byte-for-byte comparisons in replies.
QByteArray Header(quint32 payloadLength, const QByteArray& magic = QByteArray("VNT\0", 4))
{
    QByteArray header(140, '\0');
    header.replace(0, 4, magic);
    for (int i = 0; i < 4; ++i)
        header[16 + i] = char((payloadLength >> (8 * i)) & 0xFF);
    for (int i = 0; i < 16; ++i)
        header[20 + i] = char(0xA0 + i);
    for (int i = 36; i < 140; ++i)
        header[i] = char(i);
    return header;
}

// Byte i is i * 7 + 3 truncated to a char, so the payload starts 3, 10, 17; largestPayloadAccepted
// writes the same formula inline.
QByteArray Payload(int size)
{
    QByteArray payload(size, '\0');
    char* data = payload.data();
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7 + 3);
    return payload;
}

// A Manager of one connection on 127.0.0.1: records the request and answers with scripted
// bytes. Every wait is bounded, so a broken client cannot hang the test.
class FakeManager
{
public:
    // Drip: after dripFrom bytes at once, dripStep bytes every delayMs until the reply is out or
    // the client gives up.
    enum Ending { StayOpen, CloseAfterReply, ResetOnAccept, Drip };

    // thread is assigned in the body, after every member including listener has been constructed,
    // so Serve never sees a half-built object.
    FakeManager(QByteArray reply, Ending ending, int delayMs = 0, int dripFrom = 0, int dripStep = 1)
        : reply(std::move(reply)), ending(ending), delayMs(delayMs), dripFrom(dripFrom), dripStep(dripStep)
    {
        thread = std::thread([this] { Serve(); });
    }
    // Joining in the destructor makes a test that leaves early through a failed check still wait
    // for Serve, which ends within its accept and socket time-outs.
    ~FakeManager() { Join(); }

    sockaddr_in Address() const { return listener.Address(); }
    void Join()
    {
        if (thread.joinable())
            thread.join();
    }
    // Valid after Join().
    QByteArray Request() const { return request; }

private:
    // Loops over partial sends and returns false on an error or a zero-byte send. MSG_NOSIGNAL
    // turns a send to a closed peer into an error instead of a SIGPIPE in the test process, which
    // would disturb closedPeerGivesFailureNotSigpipe.
    static bool SendAll(int fd, const char* data, int size)
    {
        for (int sent = 0; sent < size;) {
            const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<int>(n);
        }
        return true;
    }

    void Serve()
    {
        // A bounded accept; if no client connects, Serve returns and request stays empty.
        const int fd = listener.Accept(5000);
        if (fd == -1)
            return;
        if (ending == ResetOnAccept) {
            // A zero linger time makes close send a reset instead of an orderly shutdown;
            // closedPeerGivesFailureNotSigpipe depends on this.
            const linger abortive{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
            close(fd);
            return;
        }
        // These limits bound every blocking call that follows, including the StayOpen drain and
        // the request loop.
        const timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        char buffer[140];
        // The length passed to recv shrinks as request grows, so no byte past the 140th is
        // consumed. A peer that closes or stays silent for the receive limit ends the loop with a
        // shorter request.
        while (request.size() < 140) {
            const ssize_t n = recv(fd, buffer, sizeof(buffer) - request.size(), 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<int>(n));
        }
        if (ending == Drip) {
            // Paced from the start, so that a late wake-up is made up by the next piece.
            const auto start = std::chrono::steady_clock::now();
            // When dripFrom exceeds the reply size, the whole reply goes out at once and the loop
            // below does not run.
            int sent = std::min(dripFrom, int(reply.size()));
            bool open = SendAll(fd, reply.constData(), sent);
            // Piece k is due at start + k * delayMs; with delayMs 100 and dripStep 1, the byte
            // after the first burst goes at about 100 ms, the next at 200 ms. A failed send,
            // meaning the client closed, ends the loop.
            for (int piece = 1; open && sent < reply.size(); ++piece) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(piece * delayMs));
                const int n = std::min(dripStep, int(reply.size()) - sent);
                open = SendAll(fd, reply.constData() + sent, n);
                sent += n;
            }
            close(fd);
            return;
        }
        // The delay applies to every ending but Drip; interruptedReceiveResumes uses 300 ms so the
        // client sits in a receive while signals arrive.
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        SendAll(fd, reply.constData(), reply.size());
        if (ending == StayOpen) {
            // Until the client closes its end (or the receive limit passes).
            while (recv(fd, buffer, sizeof(buffer), 0) > 0) {
            }
        }
        // For CloseAfterReply this closes right after the reply; with an empty reply the client
        // sees the peer close before any byte.
        close(fd);
    }

    LoopbackListener listener;
    const QByteArray reply;
    const Ending ending;
    const int delayMs;
    const int dripFrom;
    const int dripStep;
    // Written only by the serving thread; the other thread reads it through Request after Join.
    QByteArray request;
    std::thread thread;
};

// The defaults remain when the connect fails: an empty reply, 0 ms and socketClosed false, which
// fails the socketClosed checks.
struct Outcome
{
    client_list::Reply reply;
    qint64 elapsedMs = 0;
    bool socketClosed = false;
};

// The 2000 ms connect wait is outside the timer, so elapsedMs covers only ExchangeClientList.
// socketClosed is read after the call, and most cases expect the exchange to have closed the
// socket.
Outcome Exchange(const FakeManager& manager, unsigned int timeoutMs)
{
    Outcome outcome;
    const sockaddr_in address = manager.Address();
    CAutoCloseSocket socket = CAutoCloseSocket::ConnectByAddress(&address, 2000);
    if (!socket.IsOpen())
        return outcome;
    QElapsedTimer timer;
    timer.start();
    outcome.reply = ExchangeClientList(socket, timeoutMs);
    outcome.elapsedMs = timer.elapsed();
    outcome.socketClosed = !socket.IsOpen();
    return outcome;
}

// The size is cast to int for QByteArray; the largest reply here is 140 bytes plus
// kMaxPayloadLength.
QByteArray ToBytes(const client_list::Reply& data)
{
    return QByteArray(data.data(), static_cast<int>(data.size()));
}

// Atomic because the handler runs asynchronously to the test code that resets and reads it.
std::atomic<int> g_sigpipes{0};
void CountSigpipe(int)
{
    g_sigpipes.fetch_add(1);
}
// A handler that does nothing keeps SIGUSR1 from ending the process. Installed without SA_RESTART,
// it lets the signal interrupt a blocking receive.
void Ignore(int)
{
}

} // namespace

class TestClientListExchange : public QObject
{
    Q_OBJECT

private slots:
    void requestBytes();
    void replies_data();
    void replies();
    void largestPayloadAccepted();
    void announcedLengthCostsMemoryOnlyAsItArrives();
    void notOpenSocketFails();
    void slowPeers_data();
    void slowPeers();
    void closedPeerGivesFailureNotSigpipe();
    void interruptedReceiveResumes();
    void timeValue_data();
    void timeValue();
};

// Checks the generated data directly, then checks two real exchanges. Each exchange gets a
// header-only reply so that it ends after 140 bytes.
void TestClientListExchange::requestBytes()
{
    const auto first = GenerateSendData();
    const auto second = GenerateSendData();
    QCOMPARE(QByteArray(first.data(), 12), kRequestPrefix);
    QCOMPARE(QByteArray(second.data(), 12), kRequestPrefix);
    QVERIFY(QByteArray(first.data() + 12, 128) != QByteArray(second.data() + 12, 128));

    // What reaches the Manager: 140 bytes, the fixed prefix, a tail drawn afresh each time.
    QByteArray tails[2];
    for (QByteArray& tail : tails) {
        FakeManager manager(Header(0), FakeManager::CloseAfterReply);
        // A zero-length payload makes the whole reply the 140-byte header.
        const Outcome outcome = Exchange(manager, 2000);
        manager.Join();
        QCOMPARE(int(outcome.reply.size()), 140);
        const QByteArray request = manager.Request();
        QCOMPARE(request.size(), 140);
        QCOMPARE(request.left(12), kRequestPrefix);
        tail = request.mid(12);
    }
    QVERIFY(tails[0] != tails[1]);
}

void TestClientListExchange::replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("closeAfterReply");
    QTest::addColumn<unsigned int>("timeoutMs");
    QTest::addColumn<int>("expectedSize"); // -1: the exchange fails
    QTest::addColumn<bool>("atTimeout");   // the failure shows only when the time-out passes

    // Rows that must not wait use patient, and replies requires them to finish in under half of
    // it, 2500 ms. Rows that fail by time-out use brief, so they cost about 300 ms each.
    const unsigned int patient = 5000;
    const unsigned int brief = 300;
    QTest::newRow("no clients") << Header(0) << true << patient << 140 << false;
    QTest::newRow("small payload") << Header(5) + Payload(5) << false << patient << 145 << false;
    // Header(5) announces 5 bytes, so only 140 + 5 = 145 are expected; the 4 extra payload bytes
    // stay unread.
    QTest::newRow("bytes after the payload are not read")
        << Header(5) + Payload(9) << false << patient << 145 << false;
    QTest::newRow("fourth magic byte 1") << Header(0, QByteArray("VNT\x01", 4)) << false << patient << -1 << false;
    QTest::newRow("fourth magic byte X") << Header(5, "VNTX") + Payload(5) << false << patient << -1 << false;
    QTest::newRow("lower-case magic") << Header(0, QByteArray("vnt\0", 4)) << false << patient << -1 << false;
    // 0x4000001 is 67108865, one above 64 MiB; only 64 payload bytes follow, and the expectation
    // is a refusal.
    QTest::newRow("length one above 64 MiB") << Header(0x4000001) + Payload(64) << false << patient << -1 << false;
    QTest::newRow("length 0xFFFFFFFF") << Header(0xFFFFFFFFu) << false << patient << -1 << false;
    QTest::newRow("closes before answering") << QByteArray() << true << patient << -1 << false;
    // 70 of the 140 header bytes arrive, then the peer closes.
    QTest::newRow("closes mid-header") << Header(0).left(70) << true << patient << -1 << false;
    QTest::newRow("closes mid-payload") << Header(100) + Payload(50) << true << patient << -1 << false;
    QTest::newRow("silent") << QByteArray() << false << brief << -1 << true;
    // 139 header bytes and then silence on an open connection: the exchange must give up at the
    // time-out rather than wait for the last byte.
    QTest::newRow("stalls mid-header") << Header(0).left(139) << false << brief << -1 << true;
    QTest::newRow("stalls mid-payload") << Header(100) + Payload(99) << false << brief << -1 << true;
}

void TestClientListExchange::replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, closeAfterReply);
    QFETCH(unsigned int, timeoutMs);
    QFETCH(int, expectedSize);
    QFETCH(bool, atTimeout);

    FakeManager manager(reply, closeAfterReply ? FakeManager::CloseAfterReply : FakeManager::StayOpen);
    const Outcome outcome = Exchange(manager, timeoutMs);
    // Every row expects the socket to be closed, on success as well as on failure.
    QVERIFY(outcome.socketClosed);
    if (expectedSize < 0) {
        QVERIFY(outcome.reply.empty());
    } else {
        QCOMPARE(int(outcome.reply.size()), expectedSize);
        // Capacity equal to size means the reply buffer holds no slack, so 145 bytes take exactly
        // 145.
        QCOMPARE(int(outcome.reply.capacity()), expectedSize);
        QCOMPARE(ToBytes(outcome.reply), reply.left(expectedSize));
    }
    if (atTimeout) {
        // 20 ms of slack below the time-out allows for timer granularity; the upper bound allows 2
        // s past it.
        QVERIFY2(outcome.elapsedMs + 20 >= qint64(timeoutMs), qPrintable(QString::number(outcome.elapsedMs)));
        QVERIFY2(outcome.elapsedMs < qint64(timeoutMs) + 2000, qPrintable(QString::number(outcome.elapsedMs)));
    } else {
        // A success or an early failure must take under half the time-out, for example under 2500
        // ms with patient.
        QVERIFY2(outcome.elapsedMs < qint64(timeoutMs) / 2,
                 qPrintable(QStringLiteral("waited %1 ms").arg(outcome.elapsedMs)));
    }
}

// A payload of exactly client_list::kMaxPayloadLength bytes must come back whole with no slack
// capacity. The 10 s time-out leaves room to send that much over loopback.
void TestClientListExchange::largestPayloadAccepted()
{
    const int length = int(client_list::kMaxPayloadLength);
    QByteArray reply = Header(quint32(length));
    reply.resize(140 + length);
    char* payload = reply.data() + 140;
    for (int i = 0; i < length; ++i)
        payload[i] = char(i * 7 + 3);
    FakeManager manager(reply, FakeManager::CloseAfterReply);
    const Outcome outcome = Exchange(manager, 10000);
    QCOMPARE(outcome.reply.size(), size_t(140) + size_t(length));
    QCOMPARE(outcome.reply.capacity(), size_t(140) + size_t(length));
    QVERIFY(ToBytes(outcome.reply) == reply);
}

void TestClientListExchange::announcedLengthCostsMemoryOnlyAsItArrives()
{
    // The largest length announced, 256 KiB of it sent, then the Manager closes: the room for the
    // payload is allocated, but only the pages the bytes arrive in may become resident. Writing
    // the whole room first would cost all of it; a sanitizer's own records of the allocation
    // cost up to half of it (ThreadSanitizer), so the line is drawn between the two.
    const quint32 announced = client_list::kMaxPayloadLength;
    FakeManager manager(Header(announced) + Payload(256 * 1024), FakeManager::CloseAfterReply);
    // Resetting the peak first makes VmHWM afterwards reflect only this exchange; the baseline is
    // the current resident size taken after the reset.
    if (!ResetPeakResident())
        QSKIP("the peak resident size cannot be reset here");
    const long baselineKb = StatusKb("VmRSS:");
    const Outcome outcome = Exchange(manager, 5000);
    const long growthKb = StatusKb("VmHWM:") - baselineKb;
    QVERIFY(outcome.reply.empty());
    QVERIFY(outcome.socketClosed);
    // announced / 1024 is in KiB and / 4 * 3 takes three quarters of it, so a 65536 KiB
    // announcement would allow a growth under 49152 KiB. A positive baseline is required as well.
    QVERIFY2(baselineKb > 0 && growthKb < long(announced / 1024 / 4 * 3),
             qPrintable(QStringLiteral("the peak grew by %1 KiB").arg(growthKb)));
}

// A default-constructed socket is not open; the exchange must fail at once and leave it not open.
void TestClientListExchange::notOpenSocketFails()
{
    CAutoCloseSocket socket;
    QVERIFY(ExchangeClientList(socket, 100).empty());
    QVERIFY(!socket.IsOpen());
}

void TestClientListExchange::slowPeers_data()
{
    QTest::addColumn<int>("payloadLength");
    QTest::addColumn<int>("dripFrom");  // bytes sent at once
    QTest::addColumn<int>("dripStep");  // then this many bytes
    QTest::addColumn<int>("delayMs");   // every delayMs
    QTest::addColumn<unsigned int>("timeoutMs");
    QTest::addColumn<bool>("accepted");

    // Each piece comes well inside the time-out of a receive, but a window of one time-out never
    // brings a few KiB: all of it would take tens of seconds.
    QTest::newRow("a byte at a time in the header") << 200 << 0 << 1 << 100 << 300u << false;
    QTest::newRow("a byte at a time in the payload") << 200 << 140 << 1 << 100 << 300u << false;
    // 64 pieces of 1 KiB every 250 ms would take 16 s, and a 300 ms window brings at most about 2
    // KiB.
    QTest::newRow("1 KiB per time-out in the payload") << 64 * 1024 << 140 << 1024 << 250 << 300u << false;
    // A slow but steady link, 32 KiB/s: 96 KiB take 3 s, a second more than one time-out plus a
    // second per 64 KiB would allow, and every time-out window brings 16 KiB.
    QTest::newRow("steady 32 KiB/s") << 96 * 1024 << 140 << 1024 << 31 << 500u << true;
}

void TestClientListExchange::slowPeers()
{
    QFETCH(int, payloadLength);
    QFETCH(int, dripFrom);
    QFETCH(int, dripStep);
    QFETCH(int, delayMs);
    QFETCH(unsigned int, timeoutMs);
    QFETCH(bool, accepted);
    const QByteArray reply = Header(quint32(payloadLength)) + Payload(payloadLength);
    FakeManager manager(reply, FakeManager::Drip, delayMs, dripFrom, dripStep);
    const Outcome outcome = Exchange(manager, timeoutMs);
    QVERIFY(outcome.socketClosed);
    if (accepted) {
        QVERIFY2(ToBytes(outcome.reply) == reply,
                 qPrintable(QStringLiteral("%1 bytes after %2 ms").arg(outcome.reply.size()).arg(outcome.elapsedMs)));
    } else {
        QVERIFY(outcome.reply.empty());
        // Cut off after a window or two, long before the reply could have come whole.
        QVERIFY2(outcome.elapsedMs < 3000, qPrintable(QString::number(outcome.elapsedMs)));
    }
}

// SIGPIPE is counted rather than ignored, so a raised signal shows up in g_sigpipes instead of
// ending the process or passing unseen.
void TestClientListExchange::closedPeerGivesFailureNotSigpipe()
{
    struct sigaction counting{}, previous{};
    counting.sa_handler = CountSigpipe;
    sigemptyset(&counting.sa_mask);
    QCOMPARE(sigaction(SIGPIPE, &counting, &previous), 0);
    // Reset after installing the handler, so only signals raised from here on are counted.
    g_sigpipes = 0;

    // This Manager resets the connection as soon as it accepts it.
    FakeManager manager(QByteArray(), FakeManager::ResetOnAccept);
    const sockaddr_in address = manager.Address();
    // A plain connect: the reset may come before a watcher would see the connection complete.
    CAutoCloseSocket socket(::socket(AF_INET, SOCK_STREAM, 0));
    // A blocking connect returns 0 once the handshake completes, which happens before the
    // Manager's reset.
    QCOMPARE(::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // After Join the reset has been sent.
    manager.Join();
    // Wait for the reset and take its error, so that the next send meets a broken pipe.
    pollfd entry{socket, POLLIN, 0};
    QCOMPARE(poll(&entry, 1, 2000), 1);
    int pending = 0;
    socklen_t length = sizeof(pending);
    QCOMPARE(getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length), 0);
    // Confirms the peer reset the connection rather than closing it in order.
    QCOMPARE(pending, ECONNRESET);

    const client_list::Reply reply = ExchangeClientList(socket, 2000);
    // The previous handler is restored before the checks, so a failing check does not leave the
    // counter installed.
    sigaction(SIGPIPE, &previous, nullptr);
    QVERIFY(reply.empty());
    QVERIFY(!socket.IsOpen());
    QCOMPARE(g_sigpipes.load(), 0);
}

void TestClientListExchange::interruptedReceiveResumes()
{
    // A signal without SA_RESTART interrupts a receive that has a time-out with EINTR.
    struct sigaction interrupting{}, previous{};
    interrupting.sa_handler = Ignore;
    sigemptyset(&interrupting.sa_mask);
    QCOMPARE(sigaction(SIGUSR1, &interrupting, &previous), 0);

    const QByteArray reply = Header(3) + Payload(3);
    // The 300 ms reply delay keeps the client blocked in a receive while SIGUSR1 arrives every 10
    // ms, about 30 interruptions in all.
    FakeManager manager(reply, FakeManager::StayOpen, 300);
    std::atomic<bool> done{false};
    // Exchange runs on this thread, so the signals go to the thread that is blocked in the
    // receive.
    const pthread_t target = pthread_self();
    std::thread interrupter([&] {
        // Sends at most 200 signals, about 2 s, and stops early once the exchange is done.
        for (int i = 0; i < 200 && !done; ++i) {
            pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const Outcome outcome = Exchange(manager, 3000);
    done = true;
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    // The reply must arrive whole even though the receive is interrupted again and again.
    QCOMPARE(ToBytes(outcome.reply), reply);
}

void TestClientListExchange::timeValue_data()
{
    QTest::addColumn<unsigned int>("timeoutMs");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<qint64>("microseconds");
    // A time-out of 0 becomes 10 s; it does not mean waiting forever.
    QTest::newRow("0 is the default, not forever") << 0u << qint64(10) << qint64(0);
    QTest::newRow("1 ms") << 1u << qint64(0) << qint64(1000);
    QTest::newRow("1500 ms") << 1500u << qint64(1) << qint64(500000);
    QTest::newRow("10 s") << 10000u << qint64(10) << qint64(0);
    // Seconds are timeoutMs / 1000 and microseconds are (timeoutMs % 1000) * 1000. So 4294967295
    // gives 4294967 s and 295 * 1000 = 295000 µs, and 1500 gives 1 s and 500000 µs.
    QTest::newRow("largest") << 4294967295u << qint64(4294967) << qint64(295000);
}

void TestClientListExchange::timeValue()
{
    QFETCH(unsigned int, timeoutMs);
    QFETCH(qint64, seconds);
    QFETCH(qint64, microseconds);
    const timeval value = client_list::SendRecvTimeValue(timeoutMs);
    QCOMPARE(qint64(value.tv_sec), seconds);
    QCOMPARE(qint64(value.tv_usec), microseconds);
}

QTEST_GUILESS_MAIN(TestClientListExchange)
#include "tst_clientlistexchange.moc"
