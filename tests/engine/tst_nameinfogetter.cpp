#include "engine/AbortableQHostInfo.h"
#include "engine/LookupScope.h"
#include "engine/NameInfoGetter.h"

#include <QAbstractEventDispatcher>
#include <QHostAddress>
#include <QtTest>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr unsigned int Loopback(unsigned int last)
{
    return 0x7F000000u | last; // 127.0.0.last, host byte order
}

sockaddr_in LoopbackSockAddr(unsigned int last)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(Loopback(last));
    return address;
}

// Holds the lookup thread inside one event, so that requests queue up behind it.
// Opens by itself after ten seconds, so that a failing test cannot hang the run.
class LookupThreadGate
{
public:
    explicit LookupThreadGate(QThread* thread)
    {
        QTRY_VERIFY_WITH_TIMEOUT(thread->eventDispatcher() != nullptr, 5000);
        QMetaObject::invokeMethod(thread->eventDispatcher(), [this] {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, 10s, [this] { return open; });
            left = true;
            changed.notify_all();
        }, Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, 5s, [this] { return entered; });
    }
    ~LookupThreadGate() { Open(); }

    void Open()
    {
        std::unique_lock<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
        if (entered)
            changed.wait_for(lock, 5s, [this] { return left; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    bool left = false;
};

// Restores the process-wide wait limit.
class WaitLimit
{
public:
    explicit WaitLimit(unsigned int ms) : saved(CNameInfoGetter::GetWaitLimit()) { CNameInfoGetter::SetWaitLimit(ms); }
    ~WaitLimit() { CNameInfoGetter::SetWaitLimit(saved); }

private:
    unsigned int saved;
};

} // namespace

class TestNameInfoGetter : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void stripLocalDomain_data();
    void stripLocalDomain();
    void zeroAddress();
    void oneLookupPerAddress();
    void oneLookupPerAddressFromManyThreads();
    void switchFreezesClientPath();
    void pendingLookupsAreBounded();
    void cacheIsBounded();
    void managerLookupBypassesCache();
    void clientLookupsNeverDelayManagerLookups();
    void abortedScopeAnswersEmpty();
    void abortRacesWithLookups();
    void shutdownStopsEverything();
    void singleton();
};

void TestNameInfoGetter::cleanupTestCase()
{
    CNameInfoGetter::Instance()->Shutdown();
}

void TestNameInfoGetter::stripLocalDomain_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("name");

    QTest::newRow("name in the domain") << "pc1.office.lan" << "office.lan" << "pc1";
    QTest::newRow("letter case differs") << "PC1.OFFICE.LAN" << "office.lan" << "PC1.OFFICE.LAN";
    QTest::newRow("the domain itself") << "office.lan" << "office.lan" << "office.lan";
    QTest::newRow("no dot before the domain") << "pc1xoffice.lan" << "office.lan" << "pc1xoffice.lan";
    QTest::newRow("other domain") << "pc1.other.lan" << "office.lan" << "pc1.other.lan";
    QTest::newRow("deeper name") << "a.b.office.lan" << "office.lan" << "a.b";
    QTest::newRow("empty domain") << "pc1.office.lan" << "" << "pc1.office.lan";
    QTest::newRow("dotted address") << "127.0.0.5" << "" << "127.0.0.5";
}

void TestNameInfoGetter::stripLocalDomain()
{
    QFETCH(QString, host);
    QFETCH(QString, domain);
    QFETCH(QString, name);
    QCOMPARE(AbortableQHostInfo::StripLocalDomain(host, domain), name);
}

void TestNameInfoGetter::zeroAddress()
{
    CNameInfoGetter getter;
    getter.EnableClientNameResolve(true);
    getter.EnqueueResolve(0);
    QCOMPARE(getter.ClientLookupsStarted(), 0ull);
    QVERIFY(getter.GetResolvedClientName(0).isEmpty());
}

void TestNameInfoGetter::oneLookupPerAddress()
{
    CNameInfoGetter getter;
    getter.EnableClientNameResolve(true);
    for (int i = 0; i < 10; ++i)
        getter.EnqueueResolve(Loopback(2));
    QCOMPARE(getter.ClientLookupsStarted(), 1ull);
    // An address without a name comes back as its dotted text.
    QTRY_COMPARE_WITH_TIMEOUT(getter.GetResolvedClientName(Loopback(2)), QStringLiteral("127.0.0.2"), 5000);
    for (int i = 0; i < 10; ++i)
        getter.EnqueueResolve(Loopback(2));
    QCOMPARE(getter.ClientLookupsStarted(), 1ull);

    getter.EnqueueResolve(Loopback(1));
    QTRY_VERIFY_WITH_TIMEOUT(!getter.GetResolvedClientName(Loopback(1)).isEmpty(), 5000);
    QCOMPARE(getter.ClientLookupsStarted(), 2ull);
}

// Polling threads ask for the same addresses while completions land: still one lookup each.
void TestNameInfoGetter::oneLookupPerAddressFromManyThreads()
{
    CNameInfoGetter getter;
    getter.EnableClientNameResolve(true);
    constexpr unsigned int kAddresses = 16;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&getter] {
            for (int round = 0; round < 300; ++round)
                for (unsigned int a = 1; a <= kAddresses; ++a)
                    getter.EnqueueResolve(Loopback(a));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (unsigned int a = 1; a <= kAddresses; ++a)
        QTRY_VERIFY_WITH_TIMEOUT(!getter.GetResolvedClientName(Loopback(a)).isEmpty(), 5000);
    for (unsigned int a = 1; a <= kAddresses; ++a)
        getter.EnqueueResolve(Loopback(a));
    QCOMPARE(getter.ClientLookupsStarted(), static_cast<unsigned long long>(kAddresses));
}

void TestNameInfoGetter::switchFreezesClientPath()
{
    CNameInfoGetter getter;
    getter.EnqueueResolve(Loopback(3)); // off at construction
    QCOMPARE(getter.ClientLookupsStarted(), 0ull);

    getter.EnableClientNameResolve(true);
    getter.EnqueueResolve(Loopback(3));
    QTRY_COMPARE_WITH_TIMEOUT(getter.GetResolvedClientName(Loopback(3)), QStringLiteral("127.0.0.3"), 5000);

    getter.EnableClientNameResolve(false);
    QVERIFY(getter.GetResolvedClientName(Loopback(3)).isEmpty());
    getter.EnqueueResolve(Loopback(4));
    QCOMPARE(getter.ClientLookupsStarted(), 1ull);

    getter.EnableClientNameResolve(true);
    QCOMPARE(getter.GetResolvedClientName(Loopback(3)), QStringLiteral("127.0.0.3"));
    QVERIFY(getter.GetResolvedClientName(Loopback(4)).isEmpty());
    QCOMPARE(getter.ClientLookupsStarted(), 1ull);
}

// A reply naming many new addresses starts no more lookups than the limit; an address turned away
// is not marked, and is looked up on a later call once lookups have completed.
void TestNameInfoGetter::pendingLookupsAreBounded()
{
    CNameInfoGetter getter;
    getter.EnableClientNameResolve(true);
    constexpr unsigned int kAddresses = 300;
    auto address = [](unsigned int i) { return 0x7F000000u | ((i / 250) << 8) | (i % 250 + 1); };
    {
        LookupThreadGate gate(getter.LookupThread());
        for (unsigned int i = 0; i < kAddresses; ++i)
            getter.EnqueueResolve(address(i));
        QCOMPARE(getter.ClientLookupsStarted(), static_cast<unsigned long long>(CNameInfoGetter::kMaxPendingClientLookups));
        for (unsigned int i = 0; i < kAddresses; ++i) // asking again changes nothing while held
            getter.EnqueueResolve(address(i));
        QCOMPARE(getter.ClientLookupsStarted(), static_cast<unsigned long long>(CNameInfoGetter::kMaxPendingClientLookups));
    }
    for (unsigned int i = 0; i < CNameInfoGetter::kMaxPendingClientLookups; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(!getter.GetResolvedClientName(address(i)).isEmpty(), 10000);
    QVERIFY(getter.GetResolvedClientName(address(kAddresses - 1)).isEmpty());

    // The next poll: the addresses turned away are looked up now, the cached ones are not.
    for (unsigned int i = 0; i < kAddresses; ++i)
        getter.EnqueueResolve(address(i));
    QCOMPARE(getter.ClientLookupsStarted(), static_cast<unsigned long long>(kAddresses));
    for (unsigned int i = CNameInfoGetter::kMaxPendingClientLookups; i < kAddresses; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(getter.GetResolvedClientName(address(i)), QHostAddress(address(i)).toString(), 10000);
}

// Once the cache is full, new addresses are not looked up; the cached names are still served. A
// lookup under way counts against the cache, so completions cannot push it past its limit.
void TestNameInfoGetter::cacheIsBounded()
{
    CNameInfoGetter getter(2, 3);
    getter.EnableClientNameResolve(true);
    {
        LookupThreadGate gate(getter.LookupThread());
        for (unsigned int last = 1; last <= 5; ++last)
            getter.EnqueueResolve(Loopback(last));
        QCOMPARE(getter.ClientLookupsStarted(), 2ull); // the pending limit, small here too
    }
    QTRY_VERIFY_WITH_TIMEOUT(!getter.GetResolvedClientName(Loopback(2)).isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!getter.GetResolvedClientName(Loopback(1)).isEmpty(), 5000);
    {
        LookupThreadGate gate(getter.LookupThread());
        for (unsigned int last = 3; last <= 5; ++last)
            getter.EnqueueResolve(Loopback(last));
        QCOMPARE(getter.ClientLookupsStarted(), 3ull); // two cached and one under way fill it
    }
    QTRY_COMPARE_WITH_TIMEOUT(getter.GetResolvedClientName(Loopback(3)), QStringLiteral("127.0.0.3"), 5000);

    for (int round = 0; round < 3; ++round)
        for (unsigned int last = 1; last <= 9; ++last)
            getter.EnqueueResolve(Loopback(last));
    QCOMPARE(getter.ClientLookupsStarted(), 3ull);
    QVERIFY(getter.GetResolvedClientName(Loopback(4)).isEmpty());
    QCOMPARE(getter.GetResolvedClientName(Loopback(3)), QStringLiteral("127.0.0.3"));
    QVERIFY(!getter.GetResolvedClientName(Loopback(1)).isEmpty());
}

void TestNameInfoGetter::managerLookupBypassesCache()
{
    CNameInfoGetter getter; // switch off: the Manager path does not care
    QCOMPARE(getter.ResolveClientName(LoopbackSockAddr(1)), QStringLiteral("localhost"));
    QCOMPARE(getter.ResolveClientName(LoopbackSockAddr(6)), QStringLiteral("127.0.0.6"));
    getter.EnableClientNameResolve(true);
    QVERIFY(getter.GetResolvedClientName(Loopback(1)).isEmpty());
    QCOMPARE(getter.ClientLookupsStarted(), 0ull);
}

// Client addresses come by the hundred and their lookups may all be slow; a Manager's name never
// waits behind them.
void TestNameInfoGetter::clientLookupsNeverDelayManagerLookups()
{
    CNameInfoGetter getter;
    getter.EnableClientNameResolve(true);
    WaitLimit limit(2000);
    {
        // The client path is stuck with as many lookups as it takes.
        LookupThreadGate gate(getter.LookupThread());
        for (unsigned int last = 1; last <= CNameInfoGetter::kMaxPendingClientLookups; ++last)
            getter.EnqueueResolve(0x7F010000u | last);
        QCOMPARE(getter.ClientLookupsStarted(),
                 static_cast<unsigned long long>(CNameInfoGetter::kMaxPendingClientLookups));
        // Answered, not given up after the wait limit.
        QCOMPARE(getter.ResolveClientName(LoopbackSockAddr(1)), QStringLiteral("localhost"));
    }
    // The client lookups end before the getter does, so that none is left to Qt.
    for (unsigned int last = 1; last <= CNameInfoGetter::kMaxPendingClientLookups; ++last)
        QTRY_VERIFY_WITH_TIMEOUT(!getter.GetResolvedClientName(0x7F010000u | last).isEmpty(), 10000);
}

// An aborted scope (a registry shutting down) answers its callers empty at once, now and later;
// other scopes and callers outside any scope are not touched.
void TestNameInfoGetter::abortedScopeAnswersEmpty()
{
    CNameInfoGetter getter;
    LookupScope aborted;
    aborted.Abort();
    QVERIFY(getter.ResolveClientName(LoopbackSockAddr(1), &aborted).isEmpty());
    LookupScope other;
    QCOMPARE(getter.ResolveClientName(LoopbackSockAddr(1), &other), QStringLiteral("localhost"));
    QCOMPARE(getter.ResolveClientName(LoopbackSockAddr(1)), QStringLiteral("localhost"));
}

// Many callers of one scope, lookups starting and ending, when the abort comes: every caller
// returns, and the other scope's lookups still answer.
void TestNameInfoGetter::abortRacesWithLookups()
{
    CNameInfoGetter getter;
    WaitLimit limit(60000);
    LookupScope scope;
    std::atomic<int> calls{0};
    std::atomic<int> finished{0};
    std::vector<std::future<void>> callers;
    for (unsigned int t = 1; t <= 6; ++t) {
        callers.push_back(std::async(std::launch::async, [&getter, &scope, &calls, &finished, t] {
            for (int i = 0; i < 50; ++i) {
                getter.ResolveClientName(LoopbackSockAddr(t), &scope);
                ++calls;
            }
            ++finished;
        }));
    }
    QTRY_VERIFY_WITH_TIMEOUT(calls.load() >= 6, 5000);
    scope.Abort();
    for (auto& caller : callers)
        QCOMPARE(caller.wait_for(10s), std::future_status::ready);
    QCOMPARE(finished.load(), 6);
    QCOMPARE(getter.ResolveClientName(LoopbackSockAddr(1)), QStringLiteral("localhost"));
}

void TestNameInfoGetter::shutdownStopsEverything()
{
    auto getter = std::make_unique<CNameInfoGetter>();
    getter->EnableClientNameResolve(true);
    getter->EnqueueResolve(Loopback(8));
    QTRY_VERIFY_WITH_TIMEOUT(!getter->GetResolvedClientName(Loopback(8)).isEmpty(), 5000);
    getter->Shutdown();
    QVERIFY(!getter->LookupThread()->isRunning());
    // Manager lookups answer empty at once, client lookups start no more.
    QVERIFY(getter->ResolveClientName(LoopbackSockAddr(1)).isEmpty());
    const unsigned long long started = getter->ClientLookupsStarted();
    getter->EnqueueResolve(Loopback(9));
    QCOMPARE(getter->ClientLookupsStarted(), started);
    QVERIFY(!getter->GetResolvedClientName(Loopback(8)).isEmpty()); // the cache stays readable
    getter->Shutdown(); // twice is harmless
    getter.reset();     // and the destructor finds nothing to do
    // Another getter looks names up as before.
    CNameInfoGetter next;
    QCOMPARE(next.ResolveClientName(LoopbackSockAddr(1)), QStringLiteral("localhost"));
}

void TestNameInfoGetter::singleton()
{
    CNameInfoGetter* getter = CNameInfoGetter::Instance();
    QCOMPARE(CNameInfoGetter::Instance(), getter);
    auto other = std::async(std::launch::async, [] { return CNameInfoGetter::Instance(); });
    QCOMPARE(other.get(), getter);
}

QTEST_GUILESS_MAIN(TestNameInfoGetter)
#include "tst_nameinfogetter.moc"
