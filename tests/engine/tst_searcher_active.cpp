// Active search end to end. The broadcast must never leave the machine, so this program runs
// in a network namespace of its own holding only lo (tests/support/run-in-netns.sh --private).
#include "engine/MonitoringSettings.h"
#include "engine/Searcher.h"
#include "net/NetUtils.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/TestPaths.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bound for every wait in this program; with the one-second search interval that ActiveOnly sets,
// three seconds leaves room for the searcher to run its cycle again if one broadcast is missed.
constexpr int kWaitMs = 3000;
// The loopback address in host byte order, which is the form QHostAddress::toIPv4Address() and the
// FoundManagerByActive address argument are compared in.
constexpr uint kLoopback = 0x7F000001;

// Returns true only when VNT_NETNS is set and non-empty and no local address has a first octet
// other than 127; otherwise init() skips every test.
bool InOwnNamespace()
{
    if (qEnvironmentVariableIsEmpty("VNT_NETNS"))
        return false;
    // Every IPv4 address must be a loopback one, or the broadcast could reach a real network.
    for (const sockaddr_storage& local : net_utils::GetLocalAddresses()) {
        if ((ntohl(net_utils::GetIp(local)) >> 24) != 127)
            return false;
    }
    return true;
}

// Disables passive and DNS search so that only FoundManagerByActive can fire. The broadcast goes
// to port, and the one-second interval lets Pulse and repeated cycles be seen within kWaitMs.
CMonitoringSettings ActiveOnly(unsigned short port)
{
    CMonitoringSettings settings;
    settings.EnablePassiveSearch(false);
    settings.EnableDnsSearch(false);
    settings.EnableActiveSearch(true);
    settings.SetActiveSearchPort(port);
    settings.SetSearchInterval(1);
    return settings;
}

// Stops the stand-in it was given, whatever happens to the test.
struct ProcessGuard
{
    QProcess& process;
    // Also runs when a QVERIFY returns early from the test. It sends terminate first so the
    // process can exit cleanly, and kills it only if it is still running after kWaitMs.
    ~ProcessGuard()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(kWaitMs)) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }
};

} // namespace

class TestSearcherActive : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void broadcastCarriesListenerPortAndAnswerIsReported();
    void standinAnswersActiveSearch();
};

void TestSearcherActive::init()
{
    if (geteuid() != 0)
        QSKIP("needs root: the broadcast runs in a network namespace of its own");
    if (!InOwnNamespace())
        QSKIP("not inside a private network namespace (run through ctest, which uses run-in-netns.sh)");
}

void TestSearcherActive::broadcastCarriesListenerPortAndAnswerIsReported()
{
    // The responder plays the Manager: it takes the broadcast and calls the listener back.
    QUdpSocket responder;
    // Port 0 lets the system choose a free port, and that port becomes the active search port the
    // searcher broadcasts to.
    QVERIFY(responder.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    const unsigned short activePort = responder.localPort();

    CSearcher searcher;
    searcher.SetSettings(ActiveOnly(activePort));
    // Both spies are created before Begin so that neither the answer nor the first datagram can
    // slip past them.
    QSignalSpy found(&searcher, &CSearcher::FoundManagerByActive);
    QSignalSpy datagrams(&responder, &QUdpSocket::readyRead);
    searcher.Begin();

    // The datagram may already be queued before the wait starts, so the queue is checked before
    // waiting on readyRead.
    QVERIFY(responder.hasPendingDatagrams() || datagrams.wait(kWaitMs));
    const QNetworkDatagram datagram = responder.receiveDatagram(64);
    QCOMPARE(datagram.data().size(), 2);
    QCOMPARE(datagram.senderAddress().toIPv4Address(), kLoopback);
    // The two bytes are the listener port, high byte first: 0x1F 0x90 gives 8080.
    const unsigned short listenerPort = static_cast<unsigned short>(
        (static_cast<unsigned char>(datagram.data()[0]) << 8) | static_cast<unsigned char>(datagram.data()[1]));
    QVERIFY(listenerPort != 0);

    QTcpSocket answer;
    // Calls back at the sender address, which is the loopback address checked above.
    answer.connectToHost(datagram.senderAddress(), listenerPort);
    QVERIFY(answer.waitForConnected(kWaitMs));
    const QByteArray hello("\x15\xB3\xEB\xEC", 4);
    answer.write(hello);
    QVERIFY(answer.waitForBytesWritten(kWaitMs));

    QVERIFY(found.wait(kWaitMs));
    QCOMPARE(found.count(), 1);
    // The signal carries the socket descriptor, the peer address and the peer port. The descriptor
    // passes to the test, which reads the four bytes through it and closes it.
    const int fd = static_cast<int>(found.first().at(0).toLongLong());
    QCOMPARE(found.first().at(1).toUInt(), kLoopback);
    // The peer port seen by the searcher is the local port of this client socket.
    QCOMPARE(found.first().at(2).toUInt(), static_cast<uint>(answer.localPort()));
    QCOMPARE(test_support::ReadExactly(fd, 4, kWaitMs), hello);
    close(fd);

    // Every cycle broadcasts again.
    while (responder.hasPendingDatagrams())
        responder.receiveDatagram(64);
    datagrams.clear();
    searcher.Pulse();
    QVERIFY(responder.hasPendingDatagrams() || datagrams.wait(kWaitMs));
    // An identical datagram means the same listener port is announced again.
    QCOMPARE(responder.receiveDatagram(64).data(), datagram.data());
    searcher.Terminate();
}

void TestSearcherActive::standinAnswersActiveSearch()
{
    const QString standin = test_support::StandinPath();
    if (standin.isEmpty() || !QFileInfo(standin).isExecutable())
        QSKIP("the stand-in Manager is not built");

    unsigned short activePort = 0;
    {
        // The socket is closed at the end of this block, which frees the chosen port for the
        // process to bind with --answer-search.
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
        activePort = probe.localPort();
    }

    QProcess manager;
    // Declared after manager, so it is destroyed first and stops the process while the QProcess
    // still exists.
    ProcessGuard guard{manager};
    manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Listening on port 0 lets the process choose its port, which it then prints as a "LISTENING
    // <port>" line on standard output.
    manager.start(standin, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                            QStringLiteral("--answer-search"), QString::number(activePort)});
    QVERIFY(manager.waitForStarted(kWaitMs));
    int servicePort = 0;
    // At most ten rounds. Each round reads every complete line, then waits for more output, and
    // gives up when a wait times out.
    for (int attempt = 0; attempt < 10 && servicePort == 0; ++attempt) {
        while (manager.canReadLine()) {
            const QByteArray line = manager.readLine().trimmed();
            // mid(10) skips the ten characters of "LISTENING ".
            if (line.startsWith("LISTENING "))
                servicePort = line.mid(10).toInt();
        }
        if (servicePort == 0 && !manager.waitForReadyRead(kWaitMs))
            break;
    }
    QVERIFY2(servicePort > 0 && servicePort < 65536, "the stand-in did not report its port");

    CSearcher searcher;
    searcher.SetSettings(ActiveOnly(activePort));
    QSignalSpy found(&searcher, &CSearcher::FoundManagerByActive);
    searcher.Begin();
    // The stand-in may still be opening its UDP port when the first broadcast goes out; the
    // one-second cycle broadcasts again.
    QVERIFY(found.wait(kWaitMs));
    const int fd = static_cast<int>(found.first().at(0).toLongLong());
    QCOMPARE(found.first().at(1).toUInt(), kLoopback);
    QByteArray expected;
    // The process's service port, high byte first, followed by two fixed bytes: port 6001 gives
    // 0x17 0x71.
    expected.append(static_cast<char>(servicePort >> 8)).append(static_cast<char>(servicePort & 0xFF));
    expected.append('\xEB').append('\xEC');
    QCOMPARE(test_support::ReadExactly(fd, 4, kWaitMs), expected);
    // Every report is closed, since later cycles may have produced more than one.
    for (const QList<QVariant>& report : found)
        close(static_cast<int>(report.at(0).toLongLong()));
    searcher.Terminate();
}

QTEST_GUILESS_MAIN(TestSearcherActive)
#include "tst_searcher_active.moc"
