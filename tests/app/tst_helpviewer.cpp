// The help launcher against a stand-in viewer (vntassistantstandin, named "assistant" in a folder
// of its own that the tests put first on PATH). The launcher keeps one viewer for the whole
// program, so the tests run in order on the same one.
#include "app/HelpViewer.h"
#include "tests/support/LineProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QThread>
#include <QtTest>

#include <csignal>

#include <sys/types.h>

using test_support::LineProcess;

namespace {

const QString g_namespaceUrl = QStringLiteral("qthelp://" VNT_HELP_NAMESPACE "/doc/");

QString StandinDir()
{
    return QFileInfo(QStringLiteral(VNT_ASSISTANT_STANDIN)).absolutePath();
}

bool ProcessExists(qint64 pid)
{
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

class TestHelpViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void noViewerToStart_data();
    void noViewerToStart();
    void oneViewerServesEveryPage();
    void newViewerAfterTheUserClosedIt();
    void viewerEndsWithTheProgram_data();
    void viewerEndsWithTheProgram();

private:
    // The pids of the stand-in viewers started so far.
    QList<qint64> Viewers() const;
    // The viewers started since `before` was taken.
    QList<qint64> ViewersSince(const QList<qint64>& before) const;
    QStringList Log(qint64 pid) const;
    QStringList ExpectedStart() const;

    QTemporaryDir m_logDir;
    QTemporaryDir m_emptyDir;
    QByteArray m_path;
};

void TestHelpViewer::initTestCase()
{
    QVERIFY(m_logDir.isValid());
    QVERIFY(m_emptyDir.isValid());
    m_path = qgetenv("PATH");
    qputenv("VNT_ASSISTANT_LOG_DIR", QFile::encodeName(m_logDir.path()));
}

void TestHelpViewer::cleanupTestCase()
{
    qputenv("PATH", m_path);
}

QList<qint64> TestHelpViewer::Viewers() const
{
    QList<qint64> pids;
    const QFileInfoList logs = QDir(m_logDir.path()).entryInfoList({QStringLiteral("*.log")}, QDir::Files);
    for (const QFileInfo& log : logs)
        pids.append(log.completeBaseName().toLongLong());
    return pids;
}

QList<qint64> TestHelpViewer::ViewersSince(const QList<qint64>& before) const
{
    QList<qint64> started;
    for (qint64 pid : Viewers()) {
        if (!before.contains(pid))
            started.append(pid);
    }
    return started;
}

QStringList TestHelpViewer::Log(qint64 pid) const
{
    QFile file(QDir(m_logDir.path()).filePath(QStringLiteral("%1.log").arg(pid)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// What every viewer records first: its three arguments (the collection in the folder above
// this program's folder) and the Qt version it is told to take.
QStringList TestHelpViewer::ExpectedStart() const
{
    return {QStringLiteral("arg -collectionFile"),
            QStringLiteral("arg ") + QCoreApplication::applicationDirPath() + QStringLiteral("/../Vantrel-II.qhc"),
            QStringLiteral("arg -enableRemoteControl"), QStringLiteral("env QT_SELECT=5")};
}

void TestHelpViewer::noViewerToStart_data()
{
    QTest::addColumn<bool>("placeNonExecutable");
    QTest::newRow("no assistant on the path") << false;
    QTest::newRow("assistant not executable") << true;
}

void TestHelpViewer::noViewerToStart()
{
    QFETCH(bool, placeNonExecutable);
    QFile fake(QDir(m_emptyDir.path()).filePath(QStringLiteral("assistant")));
    if (placeNonExecutable) {
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write("#!/bin/sh\n");
        fake.close();
        QVERIFY(fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    qputenv("PATH", QFile::encodeName(m_emptyDir.path()));
    QVERIFY(!ShowVantrelHelp(QStringLiteral("vntmonitor.htm")));
    QVERIFY(Viewers().isEmpty());
    fake.remove();
}

void TestHelpViewer::oneViewerServesEveryPage()
{
    // After the failed starts above, the next request tries again.
    qputenv("PATH", QFile::encodeName(StandinDir()) + ':' + m_path);
    const QStringList pages{QStringLiteral("vntmonitor.htm"), QStringLiteral("support.htm"),
                            QStringLiteral("vntmonitor.htm")};
    QStringList expected = ExpectedStart();
    for (const QString& page : pages) {
        QVERIFY(ShowVantrelHelp(page));
        expected.append(QStringLiteral("line SetSource ") + g_namespaceUrl + page);
    }
    QTRY_COMPARE(Viewers().size(), 1);
    const qint64 pid = Viewers().first();
    QTRY_COMPARE(Log(pid), expected);
}

void TestHelpViewer::newViewerAfterTheUserClosedIt()
{
    const QList<qint64> before = Viewers();
    QCOMPARE(before.size(), 1);
    const qint64 closed = before.first();
    QVERIFY(::kill(static_cast<pid_t>(closed), SIGKILL) == 0);
    // Asked at once after the viewer died, before the event loop has heard of it (no events run
    // while waiting here): the launcher must still see that it is gone and start another.
    QDeadlineTimer gone(5000);
    while (ProcessExists(closed) && !gone.hasExpired())
        QThread::msleep(5);
    QVERIFY(!ProcessExists(closed));

    QVERIFY(ShowVantrelHelp(QStringLiteral("support.htm")));
    QTRY_COMPARE(ViewersSince(before).size(), 1);
    const qint64 pid = ViewersSince(before).first();
    QTRY_COMPARE(Log(pid), ExpectedStart() << QStringLiteral("line SetSource ") + g_namespaceUrl + QStringLiteral("support.htm"));
}

void TestHelpViewer::viewerEndsWithTheProgram_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("event loop quit") << QStringList{QStringLiteral("--event-loop")};
    QTest::newRow("main returns without an event loop") << QStringList{};
}

void TestHelpViewer::viewerEndsWithTheProgram()
{
    QFETCH(QStringList, args);
    const QList<qint64> before = Viewers();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), StandinDir() + QLatin1Char(':') + QString::fromLocal8Bit(m_path));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VNT_HELP_EXIT_HELPER), args);
    QVERIFY(program.waitForFinished(30000));
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, qPrintable(errors));
    QCOMPARE(program.readAllStandardOutput(), QByteArray("shown\n"));
    // Nothing complains about the viewer's process object outliving the application object.
    QVERIFY2(!errors.contains(QLatin1String("QProcess")) && !errors.contains(QLatin1String("QSocketNotifier")),
             qPrintable(errors));

    const QList<qint64> started = ViewersSince(before);
    QCOMPARE(started.size(), 1);
    const qint64 pid = started.first();
    QCOMPARE(Log(pid).last(), QStringLiteral("terminated"));
    QVERIFY(!ProcessExists(pid));
}

QTEST_MAIN(TestHelpViewer)
#include "tst_helpviewer.moc"
