#include "engine/AgentVisibleInfo.h"
#include "engine/BoundAgent.h"
#include "engine/NetAgent.h"
#include "tests/support/StandinManager.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QSignalSpy>
#include <QtTest>

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Receives an agent's signals queued on the test thread, where QSignalSpy may wait for them.
class AgentSignals : public QObject
{
    Q_OBJECT
public:
    // The connections are queued, so signals emitted on the agent's own thread arrive here only
    // while the test thread's event loop runs, as it does inside QSignalSpy::wait.
    explicit AgentSignals(CNetAgent& agent)
    {
        connect(&agent, &CNetAgent::StartLagging, this, &AgentSignals::startLagging, Qt::QueuedConnection);
        connect(&agent, &CNetAgent::WentOnline, this, &AgentSignals::wentOnline, Qt::QueuedConnection);
        connect(&agent, &CNetAgent::WentOffline, this, &AgentSignals::wentOffline, Qt::QueuedConnection);
        connect(&agent, &CNetAgent::ClientRecordListUpdated, this, &AgentSignals::listUpdated, Qt::QueuedConnection);
        connect(&agent, &CNetAgent::GuidChanged, this, &AgentSignals::guidChanged, Qt::QueuedConnection);
    }
signals:
    void startLagging();
    void wentOnline();
    void wentOffline();
    void listUpdated();
    void guidChanged();
};

// Copies at most guid.size() bytes. A shorter array leaves the remaining GUID bytes zero, and a
// longer one is cut off.
CNetAgent::Guid ToGuid(const QByteArray& bytes)
{
    CNetAgent::Guid guid{};
    std::memcpy(guid.data(), bytes.constData(), std::min<size_t>(guid.size(), size_t(bytes.size())));
    return guid;
}

// The port goes into network byte order and the dotted address is parsed by inet_pton. Port 0 lets
// bind pick a free port.
sockaddr_in Loopback(unsigned short port, const char* address = "127.0.0.1")
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    inet_pton(AF_INET, address, &result.sin_addr);
    return result;
}

// A port nothing listens on: bound, never listening, released when the test ends.
class DeadPort
{
public:
    // Binding to port 0 makes the kernel choose a free port, which getsockname reads back. Because
    // listen is never called, connections to that port are refused while the port stays reserved
    // for the test.
    DeadPort()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Loopback(0);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~DeadPort() { close(fd); }
    int fd = -1;
    unsigned short port = 0;
};

} // namespace

class TestNetAgent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // This static setting applies to every agent in the run. silentManagerFailsAtTimeout and
        // slowSteadyLinkKeepsItsManager measure against it.
        CNetAgent::SetSendRecvTimeout(500);
    }

    void construction()
    {
        // An agent known only by DNS name starts offline and lagging, with no socket address and
        // no GUID, and shows its host name as its display name.
        const CNetAgent dns(QStringLiteral("mgr.example"), 5555);
        QCOMPARE(dns.GetHostName(), QStringLiteral("mgr.example"));
        QCOMPARE(dns.GetDisplayName(), QStringLiteral("mgr.example"));
        QCOMPARE(dns.GetPort(), ushort(5555));
        QVERIFY(!dns.IsBound() && !dns.IsLocal() && !dns.HasSockAddr() && !dns.HasGuid());
        QVERIFY(!dns.IsOnline() && dns.IsLagging());

        // A pinned record with an empty display name falls back to its host name.
        const CNetAgent pinned(CBoundAgentRecord(QStringLiteral("alpha"), 6000, QString()));
        QVERIFY(pinned.IsBound());
        QCOMPARE(pinned.GetDisplayName(), QStringLiteral("alpha"));
        const CNetAgent named(CBoundAgentRecord(QStringLiteral("alpha"), 6000, QStringLiteral("Главный")));
        QCOMPARE(named.GetDisplayName(), QStringLiteral("Главный"));
        QCOMPARE(named.GetHostName(), QStringLiteral("alpha"));

        CNetAgent::Guid guid{};
        guid[15] = 7;
        // Agents built from a GUID or from a loopback socket address count as local and report the
        // local host name.
        const CNetAgent localAgent(6001, guid);
        QVERIFY(localAgent.IsLocal());
        QVERIFY(localAgent.HasSockAddr());
        QCOMPARE(localAgent.GetHostName(), QHostInfo::localHostName());
        QCOMPARE(localAgent.GetPort(), ushort(6001));
        QVERIFY(localAgent.IsSameGuid(guid));

        const CNetAgent passive(Loopback(6002), guid);
        QVERIFY(passive.IsLocal());
        QCOMPARE(passive.GetPort(), ushort(6002));
        QCOMPARE(passive.GetHostName(), QHostInfo::localHostName());

        // With no host at all the display name is a fixed placeholder text, and IsSameHost still
        // matches an empty host on port 0.
        const CNetAgent nobody(QString(), 0);
        QCOMPARE(nobody.GetDisplayName(), QStringLiteral("Неизвестно"));
        QVERIFY(nobody.IsSameHost(QString(), 0));
        // The host comparison ignores letter case, but the port must match exactly.
        QVERIFY(dns.IsSameHost(QStringLiteral("MGR.example"), 5555));
        QVERIFY(!dns.IsSameHost(QStringLiteral("mgr.example"), 5556));
    }

    void hello_data()
    {
        QTest::addColumn<QByteArray>("hello");
        QTest::addColumn<bool>("valid");
        QTest::newRow("port 5555") << QByteArray::fromHex("15b3ebec") << true;
        QTest::newRow("tag swapped") << QByteArray::fromHex("15b3eceb") << false;
        QTest::newRow("short") << QByteArray::fromHex("15b3eb") << false;
    }

    void hello()
    {
        QFETCH(QByteArray, hello);
        QFETCH(bool, valid);
        int pair[2];
        // A socket pair stands in for an accepted connection. Shutting the write side after the
        // hello means a read past those bytes meets end of stream, as in the short row.
        QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        QCOMPARE(write(pair[1], hello.constData(), size_t(hello.size())), ssize_t(hello.size()));
        shutdown(pair[1], SHUT_WR);
        // For a valid hello the agent reports port 5555 from the hello, not the peer's port 40123.
        const CNetAgent agent(pair[0], Loopback(40123));
        close(pair[1]);
        if (valid) {
            QCOMPARE(agent.GetPort(), ushort(5555));
            QVERIFY(agent.HasSockAddr());
            QVERIFY(agent.IsLocal());
            QCOMPARE(agent.GetHostName(), QHostInfo::localHostName());
        } else {
            // An invalid hello leaves the agent with no port, no socket address and an empty host
            // name.
            QCOMPARE(agent.GetPort(), ushort(0));
            QVERIFY(!agent.HasSockAddr());
            QVERIFY(agent.GetHostName().isEmpty());
        }
    }

    void onlineLaggingOffline()
    {
        test_support::StandinManager manager;
        QVERIFY(manager.Start({QStringLiteral("--generate"), QStringLiteral("3")}));
        const unsigned short port = manager.Port();

        CNetAgent agent(QStringLiteral("127.0.0.1"), port);
        AgentSignals events(agent);
        QSignalSpy online(&events, &AgentSignals::wentOnline);
        QSignalSpy lagging(&events, &AgentSignals::startLagging);
        QSignalSpy offline(&events, &AgentSignals::wentOffline);
        QSignalSpy guidChanged(&events, &AgentSignals::guidChanged);
        agent.Start(300);

        // The first answer makes the agent online and not lagging, takes the Manager's GUID and
        // its 3 generated clients, and raises GuidChanged once.
        QVERIFY(online.wait(5000));
        QVERIFY(agent.IsOnline() && !agent.IsLagging());
        QCOMPARE(agent.GetGuid(), ToGuid(manager.Guid()));
        QCOMPARE(agent.GetClients().size(), size_t(3));
        QCOMPARE(guidChanged.count(), 1);

        // With the Manager gone, the first failed poll marks the agent lagging while it is still
        // online.
        manager.Stop();
        QVERIFY(lagging.wait(5000));
        QVERIFY(agent.IsOnline() && agent.IsLagging());

        // The Manager restarts on the same port with the same GUID, so the agent recovers without
        // a second GuidChanged.
        QVERIFY(manager.Start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                               QStringLiteral("--guid"), QString::fromLatin1(manager.Guid().toHex()),
                               QStringLiteral("--generate"), QStringLiteral("3")}));
        // The second WentOnline may already have arrived, and QSignalSpy::wait waits only for a
        // new emission, so the count is checked first.
        QVERIFY(online.count() == 2 || online.wait(5000));
        QVERIFY(!agent.IsLagging());

        manager.Stop();
        // Each of the two outages raised StartLagging once, and only the second went on to
        // WentOffline.
        QVERIFY(offline.wait(5000));
        QVERIFY(!agent.IsOnline());
        // Cleared right after the signal, on the poll thread.
        QTRY_VERIFY(!agent.HasGuid());
        // The client list of the last answer stays; only the state and the GUID change.
        QCOMPARE(agent.GetClients().size(), size_t(3));
        QCOMPARE(lagging.count(), 2);
        QCOMPARE(offline.count(), 1);
    }

    void zeroGuidIsNoAnswer()
    {
        test_support::StandinManager manager;
        QVERIFY(manager.Start({QStringLiteral("--fault"), QStringLiteral("zero-guid"),
                               QStringLiteral("--generate"), QStringLiteral("2")}));
        CNetAgent agent(QStringLiteral("127.0.0.1"), manager.Port());
        // A Manager answering with a zero GUID counts as no answer: AcquireGuid fails and no
        // clients are taken.
        QVERIFY(!agent.AcquireGuid());
        QVERIFY(!agent.IsOnline());
        QVERIFY(agent.GetClients().empty());
    }

    void silentManagerFailsAtTimeout()
    {
        test_support::StandinManager manager;
        QVERIFY(manager.Start({QStringLiteral("--fault"), QStringLiteral("silent")}));
        CNetAgent agent(QStringLiteral("127.0.0.1"), manager.Port());
        QElapsedTimer clock;
        clock.start();
        // The Manager accepts the connection but never answers, so the poll can end only through
        // the time-out.
        QVERIFY(!agent.UpdateClientRecords());
        // Bounded by the 500 ms time-out, with room for a loaded machine.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    void slowSteadyLinkKeepsItsManager()
    {
        // 96 KiB at 32 KiB/s, as over a slow VPN link: 3 s in all, each 500 ms time-out window
        // bringing 16 KiB.
        test_support::StandinManager manager;
        QVERIFY(manager.Start({QStringLiteral("--payload-bytes"), QStringLiteral("98304"), QStringLiteral("--fault"),
                               QStringLiteral("throttle=32768")}));
        CNetAgent agent(QStringLiteral("127.0.0.1"), manager.Port());
        QElapsedTimer clock;
        clock.start();
        // Passing over a three-second transfer shows the time-out bounds each wait for data, not
        // the whole reply.
        QVERIFY2(agent.UpdateClientRecords(), qPrintable(QStringLiteral("failed after %1 ms").arg(clock.elapsed())));
        QVERIFY(!agent.GetClients().empty());
    }

    void pulsePollsAtOnce()
    {
        test_support::StandinManager manager;
        QVERIFY(manager.Start({QStringLiteral("--generate"), QStringLiteral("1")}));
        CNetAgent agent(QStringLiteral("127.0.0.1"), manager.Port());
        // The GUID is acquired first, so the first poll after Start already updates the client
        // list.
        QVERIFY(agent.AcquireGuid());
        AgentSignals events(agent);
        QSignalSpy updated(&events, &AgentSignals::listUpdated);
        // A 60000 interval means the second update within 5000 ms can come only from Pulse.
        agent.Start(60000);
        QVERIFY(updated.wait(5000));
        agent.Pulse();
        QVERIFY(updated.wait(5000));
        QCOMPARE(updated.count(), 2);
    }

    void guidChangeIsSignalled()
    {
        test_support::StandinManager first;
        QVERIFY(first.Start({QStringLiteral("--guid"), QStringLiteral("0102030405060708090a0b0c0d0e0f10")}));
        const unsigned short port = first.Port();
        CNetAgent agent(QStringLiteral("127.0.0.1"), port);
        AgentSignals events(agent);
        QSignalSpy guidChanged(&events, &AgentSignals::guidChanged);
        // The first update takes the first Manager's GUID, which raises GuidChanged once.
        QVERIFY(agent.UpdateClientRecords());
        first.Stop();

        test_support::StandinManager second;
        QVERIFY(second.Start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                              QStringLiteral("--guid"), QStringLiteral("a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0")}));
        // A second Manager on the same port answers with another GUID, which brings the total to
        // exactly two GuidChanged signals.
        QVERIFY(agent.UpdateClientRecords());
        QVERIFY(agent.UpdateClientRecords());
        QTRY_COMPARE(guidChanged.count(), 2);
        QCOMPARE(agent.GetGuid(), ToGuid(QByteArray::fromHex("a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0")));
    }

    void refusedAddressFallsBackToName()
    {
        test_support::StandinManager manager;
        QVERIFY(manager.Start({}));
        CNetAgent::Guid guid{};
        guid[0] = 1;
        // Announced from 127.0.0.2, where nothing listens; pinned later by the name that works.
        CNetAgent agent(Loopback(manager.Port(), "127.0.0.2"), guid);
        // Pinning by a name that resolves to the listening address lets the update succeed despite
        // the refused announced address.
        agent.MakeBound(CBoundAgentRecord(QStringLiteral("127.0.0.1"), manager.Port(), QString()));
        QVERIFY(agent.UpdateClientRecords());
        QCOMPARE(agent.GetGuid(), ToGuid(manager.Guid()));
    }

    void unpinThenRepinKeepsThePin()
    {
        DeadPort dead;
        CNetAgent agent(CBoundAgentRecord(QStringLiteral("alpha"), dead.port, QStringLiteral("Первый")));
        agent.MakeUnbound();
        agent.MakeBound(CBoundAgentRecord(QStringLiteral("beta"), dead.port, QStringLiteral("Второй")));
        AgentSignals events(agent);
        QSignalSpy lagging(&events, &AgentSignals::startLagging);
        QSignalSpy online(&events, &AgentSignals::wentOnline);
        // The short interval runs many failing poll loops within the 200 ms wait.
        agent.Start(20);
        // Polls fail (nothing listens); give the thread several loops to act on a stale reset.
        QTest::qWait(200);
        // The second pin must survive those loops: still bound, with the second record's host and
        // display name, and never online.
        QVERIFY(agent.IsBound());
        QCOMPARE(agent.GetDisplayName(), QStringLiteral("Второй"));
        QCOMPARE(agent.GetHostName(), QStringLiteral("beta"));
        QCOMPARE(online.count(), 0);
    }

    void unpinResetsIdentity()
    {
        DeadPort dead;
        CNetAgent agent(CBoundAgentRecord(QStringLiteral("alpha"), dead.port, QStringLiteral("Первый")));
        AgentSignals events(agent);
        QSignalSpy online(&events, &AgentSignals::wentOnline);
        agent.Start(60000);
        agent.MakeUnbound();
        QVERIFY(online.wait(5000));
        // After unpinning, the agent is unbound. Its display name falls back to the host name,
        // because the pinned display name leaves with the pin.
        QVERIFY(!agent.IsBound());
        // No socket address: the pinned host stays, the display name goes.
        QCOMPARE(agent.GetHostName(), QStringLiteral("alpha"));
        QCOMPARE(agent.GetDisplayName(), QStringLiteral("alpha"));
    }

    void destroyWhileWaitingReturnsAtOnce()
    {
        DeadPort dead;
        QElapsedTimer clock;
        {
            auto agent = std::make_unique<CNetAgent>(QStringLiteral("127.0.0.1"), dead.port);
            AgentSignals events(*agent);
            QSignalSpy lagging(&events, &AgentSignals::startLagging);
            agent->AcquireGuid();
            agent->Start(15000);
            QTest::qWait(50);
            // The clock starts just before the scope ends, so it measures only the destruction of
            // the relay, the spy and the agent while its thread waits in a 15000 interval.
            clock.start();
        }
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }

    void snapshot()
    {
        test_support::StandinManager manager;
        QVERIFY(manager.Start({}));
        CNetAgent agent(CBoundAgentRecord(QStringLiteral("127.0.0.1"), manager.Port(), QStringLiteral("Склад")));
        QVERIFY(agent.AcquireGuid());
        const CAgentVisibleInfo before(agent);
        QVERIFY(before.IsBound() && !before.IsOnline() && before.IsLagging() && !before.HasGuid());
        QCOMPARE(before.GetDisplayName(), QStringLiteral("Склад"));
        QVERIFY(agent.UpdateClientRecords());
        const CAgentVisibleInfo after(agent);
        QVERIFY(after.HasGuid());
        QVERIFY(after.IsMyGuid(ToGuid(manager.Guid())));
        // Snapshots compare equal although the GUID and the state changed in between.
        // snapshotEquality shows that only host, compared with letter case, and port count.
        QVERIFY(after == before);
        const CBoundAgentRecord record(after);
        QCOMPARE(record.GetHost(), QStringLiteral("127.0.0.1"));
        QCOMPARE(record.GetPort(), manager.Port());
        // The record built from the snapshot carries the host as its display name, not the pinned
        // name.
        QCOMPARE(record.GetDisplayName(), QStringLiteral("127.0.0.1"));
    }

    void snapshotEquality()
    {
        CAgentVisibleInfo::Guid zero{};
        CAgentVisibleInfo::Guid one{};
        one[9] = 1;
        // The constructor takes the display name, host, port and GUID, then the bound, online,
        // lagging and local flags in that order, as b's checks below confirm.
        const CAgentVisibleInfo a(QStringLiteral("A"), QStringLiteral("alpha"), 5555, zero, false, true, false, false);
        const CAgentVisibleInfo b(QStringLiteral("B"), QStringLiteral("alpha"), 5555, one, true, false, true, true);
        const CAgentVisibleInfo c(QStringLiteral("A"), QStringLiteral("Alpha"), 5555, zero, false, true, false, false);
        const CAgentVisibleInfo d(QStringLiteral("A"), QStringLiteral("alpha"), 5556, zero, false, true, false, false);
        QVERIFY(a == b);
        QVERIFY(!(a == c));
        QVERIFY(!(a == d));
        QVERIFY(!a.HasGuid() && b.HasGuid());
        // IsMyGuid compares against the given GUID even when both are zero.
        QVERIFY(a.IsMyGuid(zero));
        QVERIFY(b.IsBound() && !b.IsOnline() && b.IsLagging() && b.IsLocal());
    }
};

QTEST_GUILESS_MAIN(TestNetAgent)
#include "tst_netagent.moc"
