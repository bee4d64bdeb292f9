// The single-instance guard between real processes (the helper vntguardhelper) and, for the
// server's handling of many requests, inside this process.
#include "app/QSingleInstanceGuard.h"
#include "tests/app/GuardTestKey.h"
#include "tests/support/LineProcess.h"

#include <QMainWindow>
#include <QSystemSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using test_support::LineProcess;

namespace {

const int g_raiseWaitMs = 5000;

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void laterStartRaisesFirst_data();
    void laterStartRaisesFirst();
    void newStartAfterKilledFirst();
    void simultaneousStartsMakeOneFirst();
    void manyRequestsAreAllServed();

private:
    QProcessEnvironment HelperEnvironment() const;
    bool StartHelper(LineProcess& helper, const QStringList& args = {});
    bool RunLaterInstance();

    std::unique_ptr<QTemporaryDir> m_tmp;
};

// A TMPDIR of this test program's own, where the helpers keep their server socket and key files.
// It stays for all the tests: every helper ends cleanly, and a killed one's leftovers are found
// through the key files there by the next start, which drops them.
void TestSingleInstance::initTestCase()
{
    // A short folder: a local socket path may not pass 107 bytes.
    m_tmp = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/vnt-guard-XXXXXX"));
    QVERIFY(m_tmp->isValid());
}

// A killed helper leaves the semaphore that guards its segment (Qt's own, named after the segment)
// in the system: take it over, so that destroying it removes it.
void TestSingleInstance::cleanupTestCase()
{
    qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
    QSystemSemaphore leftover(g_guardTestKey + QStringLiteral("_SHARED_MEM"), 1, QSystemSemaphore::Create);
    qunsetenv("TMPDIR");
}

QProcessEnvironment TestSingleInstance::HelperEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), m_tmp->path());
    return env;
}

bool TestSingleInstance::StartHelper(LineProcess& helper, const QStringList& args)
{
    return helper.Start(QStringLiteral(VNT_GUARD_HELPER), args, HelperEnvironment());
}

// Starts a later instance and checks that it gave way and ended cleanly at once.
bool TestSingleInstance::RunLaterInstance()
{
    LineProcess later;
    if (!StartHelper(later) || !later.WaitForExit())
        return false;
    return later.Process().exitStatus() == QProcess::NormalExit && later.Process().exitCode() == 0
           && later.Lines() == QStringList{QStringLiteral("later")};
}

void TestSingleInstance::laterStartRaisesFirst_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("raised");
    QTest::newRow("minimised from normal") << QStringList{} << QStringLiteral("raised normal");
    QTest::newRow("minimised from maximised") << QStringList{QStringLiteral("--maximized")}
                                              << QStringLiteral("raised maximized");
    QTest::newRow("modal box open") << QStringList{QStringLiteral("--modal")} << QStringLiteral("raised normal");
}

void TestSingleInstance::laterStartRaisesFirst()
{
    QFETCH(QStringList, args);
    QFETCH(QString, raised);

    LineProcess first;
    QVERIFY(StartHelper(first, args));
    QVERIFY2(first.WaitForLine(QStringLiteral("first")), qPrintable(first.Lines().join('|')));

    // Every later start is served, not only the first one.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(RunLaterInstance());
        QCOMPARE(first.NextLine(g_raiseWaitMs), raised);
    }

    first.Process().closeWriteChannel();
    QVERIFY(first.WaitForExit());
    QCOMPARE(first.Process().exitCode(), 0);

    // The first one ended cleanly: the next start is first again.
    LineProcess next;
    QVERIFY(StartHelper(next));
    QVERIFY(next.WaitForLine(QStringLiteral("first")));
}

void TestSingleInstance::newStartAfterKilledFirst()
{
    {
        LineProcess crashed;
        QVERIFY(StartHelper(crashed));
        QVERIFY(crashed.WaitForLine(QStringLiteral("first")));
        crashed.Process().kill(); // SIGKILL: the segment and the server socket stay behind
        QVERIFY(crashed.WaitForExit());
    }

    LineProcess first;
    QVERIFY(StartHelper(first));
    QVERIFY2(first.WaitForLine(QStringLiteral("first")), qPrintable(first.Lines().join('|')));
    QVERIFY(RunLaterInstance());
    QCOMPARE(first.NextLine(g_raiseWaitMs), QStringLiteral("raised normal"));
}

void TestSingleInstance::simultaneousStartsMakeOneFirst()
{
    std::vector<std::unique_ptr<LineProcess>> helpers;
    for (int i = 0; i < 4; ++i) {
        helpers.push_back(std::make_unique<LineProcess>());
        QVERIFY(StartHelper(*helpers.back()));
    }
    LineProcess* first = nullptr;
    int later = 0;
    for (auto& helper : helpers) {
        const QString line = helper->NextLine();
        if (line == QLatin1String("first")) {
            QVERIFY2(!first, "two instances think they are the first");
            first = helper.get();
        } else {
            QCOMPARE(line, QStringLiteral("later"));
            QVERIFY(helper->WaitForExit());
            QCOMPARE(helper->Process().exitCode(), 0);
            ++later;
        }
    }
    QVERIFY(first);
    QCOMPARE(later, 3);
    // Requests that came while the first was still starting are served once its loop runs.
    QCOMPARE(first->NextLine(g_raiseWaitMs), QStringLiteral("raised normal"));
}

void TestSingleInstance::manyRequestsAreAllServed()
{
    qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
    const QString key = QStringLiteral("vnt-guard-in-process");
    QSingleInstanceGuard guard(key, nullptr);
    QVERIFY(!guard.AlreadyExists());
    // Only this user may connect: no group or other access to the socket.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QString socketPath = QDir(m_tmp->path()).filePath(key + QStringLiteral("_SERVER"));
    QVERIFY(QFileInfo::exists(socketPath));
    QCOMPARE(QFile::permissions(socketPath) & others, QFileDevice::Permissions());

    QMainWindow window;
    window.show();
    window.showMinimized();

    // More requests than a local server keeps waiting (30 by default): each must be taken.
    for (int i = 0; i < 40; ++i) {
        QSingleInstanceGuard later(key, nullptr);
        QVERIFY(later.AlreadyExists());
        later.RaiseOtherWindow();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isMinimized(), g_raiseWaitMs);
        window.showMinimized();
    }
    qunsetenv("TMPDIR");
}

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
