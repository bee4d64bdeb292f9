// The whole monitor as a user meets it, on a real display with a window manager, watching
// Managers on a second computer (a network namespace at 10.77.0.2 named sklad.example.lan): one
// announcing itself with 1,000 clients, one answering the active search, one pinned by hand.
// The program's own start-up runs here (RunMonitor), and a second start is the built program.
#include "app/RunMonitor.h"
#include "tests/support/SettingsFile.h"
#include "tests/support/StandinManager.h"
#include "tests/support/gui/BoundAgentForm.h"
#include "tests/support/gui/FormQueries.h"
#include "tests/support/gui/ModalBoxAnswerer.h"
#include "tests/support/gui/Screenshot.h"
#include "ui/AgentsTable.h"
#include "ui/ClientsTable.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>

using test_support::Child;
using test_support::SaveScreenshot;
using test_support::StandinManager;

namespace {

const QString g_appName = QStringLiteral("Монитор защиты Вантрел II");
const QString g_peerName = QStringLiteral("sklad.example.lan");
constexpr int kSendRecvTimeoutS = 1;
constexpr int kWaitMs = 20000;

MainWindow* TheMainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MainWindow*>(widget))
            return window;
    }
    return nullptr;
}

QImage IconImage(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The state icon of each row, by resource name ("AgentOK"...), in row order.
QStringList RowIcons(const AgentsTable& table)
{
    static const QStringList names{"AgentOK", "AgentBad", "AgentOKM", "AgentBadM", "AgentNoM"};
    QStringList icons;
    for (int row = 0; row < table.rowCount(); ++row) {
        const QImage shown = IconImage(table.item(row, 0)->icon());
        QString which = QStringLiteral("?");
        for (const QString& name : names) {
            if (IconImage(QIcon(QStringLiteral(":/res/%1.ico").arg(name))) == shown)
                which = name;
        }
        icons.append(which);
    }
    return icons;
}

QStringList RowTexts(const AgentsTable& table)
{
    QStringList texts;
    for (int row = 0; row < table.rowCount(); ++row)
        texts.append(table.item(row, 0)->text());
    return texts;
}

QString Sorted(QStringList list)
{
    list.sort();
    return list.join(QLatin1Char(' '));
}

QString XdoTool(const QStringList& args)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), args);
    if (!xdotool.waitForFinished(5000))
        return QString();
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

} // namespace

class TestMonitorEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void monitorAsAUserSeesIt();

private:
    // The user's steps, run inside the monitor's event loop. Returns early on a failed check.
    void UserSession();
    bool StartOnPeer(StandinManager& manager, QStringList args);
    int RowOfGuid(MainWindow& window, AgentsTable& table, const QByteArray& guid);

    QTemporaryDir m_tmp{QStringLiteral("/tmp/vnt-e2e-XXXXXX")};
    StandinManager m_announcing;
    StandinManager m_answering;
    StandinManager m_pinned;
    int m_localClients = -1;
    QElapsedTimer m_sinceClose;
};

bool TestMonitorEndToEnd::StartOnPeer(StandinManager& manager, QStringList args)
{
    manager.SetNetworkNamespace(qEnvironmentVariable("VNT_PEER_NETNS"));
    args << QStringLiteral("--listen") << QStringLiteral("10.77.0.2:0");
    return manager.Start(args);
}

void TestMonitorEndToEnd::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("VNT_PEER_NETNS"))
        QSKIP("needs the two-computer fixture (run as root through run-in-netns.sh --state)");
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs a real display (run-under-xvfb.sh --wm)");
    QVERIFY(m_tmp.isValid());
    // The single-instance guard's names live in the temporary folder: this run's own.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    QDir(test_support::SettingsFolder()).removeRecursively();
    QFile::remove(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Talvex-Morrind"), g_appName)
                      .fileName());
    // The searches as shipped (passive on 22222, active on 5555, DNS), polled often.
    QVERIFY(test_support::WriteSettingsKeys({{QStringLiteral("Search/Interval"), 2},
                                             {QStringLiteral("Settings/UpdateSelectedInterval"), 1},
                                             {QStringLiteral("Settings/UpdateUnselectedInterval"), 1},
                                             {QStringLiteral("Settings/SendRecvTimeout"), kSendRecvTimeoutS}}));

    const QString dump = m_tmp.filePath(QStringLiteral("clients.json"));
    QVERIFY2(StartOnPeer(m_announcing, {"--generate", "1000", "--dump-clients", dump, "--announce",
                                        "10.77.0.255:22222", "--announce-interval", "500"}),
             qPrintable(m_announcing.Error()));
    QVector<test_support::StandinClientSpec> clients;
    QVERIFY(StandinManager::ReadClientsFile(dump, &clients));
    QCOMPARE(clients.size(), 1000);
    m_localClients = int(std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c.local; }));
    QVERIFY2(StartOnPeer(m_answering, {"--generate", "25", "--answer-search", "5555"}),
             qPrintable(m_answering.Error()));
    QVERIFY2(StartOnPeer(m_pinned, {"--generate", "7"}), qPrintable(m_pinned.Error()));
}

int TestMonitorEndToEnd::RowOfGuid(MainWindow& window, AgentsTable& table, const QByteArray& guid)
{
    for (int row = 0; row < table.rowCount(); ++row) {
        table.selectRow(row);
        const auto selected = window.GetSelectedAgentGuid();
        if (QByteArray(reinterpret_cast<const char*>(selected.data()), int(selected.size())) == guid)
            return row;
    }
    return -1;
}

void TestMonitorEndToEnd::UserSession()
{
    QTRY_VERIFY(TheMainWindow() && TheMainWindow()->isVisible());
    MainWindow& window = *TheMainWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto& table = *Child<AgentsTable>(window, "m_agentsTable");
    auto& clients = *Child<ClientsTable>(window, "m_clientsTable");
    auto& counts = *Child<QLabel>(window, "m_clientsCountLabel");
    test_support::ModalBoxAnswerer answerer;

    // Pin the third Manager by hand, under a name of its own.
    answerer.OnDialog([this](QDialog* dialog) {
        test_support::BoundAgentForm form(*dialog);
        form.Type(QStringLiteral("Склад, касса"), g_peerName, m_pinned.Port());
        form.Press(true);
        // The comma is refused; the name without it is taken.
        QTRY_VERIFY(dialog->isVisible());
        form.Type(QStringLiteral("Склад — касса"), g_peerName, m_pinned.Port());
        form.Press(true);
    });
    Child<QAction>(window, "m_addAction")->trigger();
    QCOMPARE(answerer.Boxes().size(), 2);
    QCOMPARE(answerer.Boxes()[1].text, QStringLiteral("Отображаемое имя не должно содержать запятых."));

    // The two found Managers by the peer's name, the pinned one by its own; all answering.
    QTRY_COMPARE_WITH_TIMEOUT(Sorted(RowIcons(table)), QStringLiteral("AgentOK AgentOK AgentOKM"), kWaitMs);
    QCOMPARE(Sorted(RowTexts(table)), Sorted({g_peerName, g_peerName, QStringLiteral("Склад — касса")}));
    table.clearSelection();
    SaveScreenshot(QStringLiteral("e2e-1-found"));

    // Selecting the Manager of 1,000 clients shows them and their counts.
    const int row = RowOfGuid(window, table, m_announcing.Guid());
    QVERIFY(row >= 0);
    table.clearSelection();
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, table.visualItemRect(table.item(row, 0)).center());
    QTRY_COMPARE_WITH_TIMEOUT(clients.rowCount(), 1000, kWaitMs);
    QCOMPARE(counts.text(), QStringLiteral("Зарегистрировано клиентов: 1000   В том числе локальных: %1").arg(m_localClients));
    SaveScreenshot(QStringLiteral("e2e-2-clients"));

    // Two Managers stop answering: each lags, then the pinned one is shown offline and the
    // found one leaves the list.
    ::kill(pid_t(m_pinned.ProcessId()), SIGKILL);
    ::kill(pid_t(m_answering.ProcessId()), SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(Sorted(RowIcons(table)), QStringLiteral("AgentBad AgentBadM AgentOK"), kWaitMs);
    SaveScreenshot(QStringLiteral("e2e-3-lagging"));
    QTRY_COMPARE_WITH_TIMEOUT(Sorted(RowIcons(table)), QStringLiteral("AgentNoM AgentOK"), kWaitMs);
    // The selected Manager and its clients stayed through all of it.
    QCOMPARE(clients.rowCount(), 1000);
    SaveScreenshot(QStringLiteral("e2e-4-offline"));

    // A second start of the program raises this window and ends at once with 0.
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(qEnvironmentVariable("VNT_MONITOR"), QStringList());
    QVERIFY2(second.waitForFinished(kWaitMs), "the second start did not end");
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY(!window.isMinimized() && window.isActiveWindow());
    QCOMPARE(XdoTool({"getactivewindow", "getwindowname"}), g_appName);
    // Only for the picture: the window manager draws the restored window after a short animation.
    QTest::qWait(500);
    SaveScreenshot(QStringLiteral("e2e-5-raised"));

    // Close it through the window manager, as the user would.
    window.resize(900, 520);
    QTRY_COMPARE(window.size(), QSize(900, 520));
    m_sinceClose.start();
    XdoTool({"key", "--clearmodifiers", "alt+F4"});
}

void TestMonitorEndToEnd::monitorAsAUserSeesIt()
{
    QTimer::singleShot(0, this, [this] {
        UserSession();
        if (QTest::currentTestFailed()) {
            // Whatever failed, the monitor must still end for the test to report.
            m_sinceClose.start();
            if (MainWindow* window = TheMainWindow())
                window->close();
        }
    });
    const int exitCode = RunMonitor(*qApp);
    const qint64 closingMs = m_sinceClose.isValid() ? m_sinceClose.elapsed() : -1;
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(exitCode, 0);
    // Closing ends the program within the send/receive time-out, with a Manager offline.
    QVERIFY2(closingMs >= 0 && closingMs < (kSendRecvTimeoutS + 1) * 1000,
             qPrintable(QStringLiteral("closing took %1 ms").arg(closingMs)));
    // The window's place and size are kept for the next start.
    QSettings state(QStringLiteral("Talvex-Morrind"), g_appName);
    QVERIFY(!state.value(QStringLiteral("MainWindow/geometry")).toByteArray().isEmpty());
    QVERIFY(!state.value(QStringLiteral("MainWindow/state")).toByteArray().isEmpty());
    MainWindow again(nullptr, Qt::WindowFlags());
    QCOMPARE(again.size(), QSize(900, 520));
}

QTEST_MAIN(TestMonitorEndToEnd)
#include "tst_monitor_e2e.moc"
