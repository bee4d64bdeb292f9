// The controller over a real engine, headless, in a network namespace of its own: start without
// a settings file; pinning, unpinning, adding and editing reaching the file and the engine; a
// busy passive-search port; a failed save; a system error at start.
#include "app/RunMonitor.h"
#include "app/VntMonitor.h"
#include "engine/AgentManager.h"
#include "tests/support/RegistryTestSupport.h"
#include "tests/support/SettingsFile.h"
#include "tests/support/StandinManager.h"
#include "tests/support/gui/BoundAgentForm.h"
#include "tests/support/gui/FormQueries.h"
#include "tests/support/gui/ModalBoxAnswerer.h"
#include "ui/AgentsTable.h"
#include "ui/ClientsTable.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <memory>
#include <sys/socket.h>

using test_support::Child;
using test_support::FillBoundAgentWindow;
using test_support::ModalBoxAnswerer;
using test_support::SettingsPath;

namespace {

const QString g_appName = QStringLiteral("Монитор защиты Вантрел II");
constexpr int kWaitMs = 10000;

// Fast and quiet: no search runs unless a case switches one on.
QVariantMap QuietSettings()
{
    return {{QStringLiteral("Search/UsePassive"), false}, {QStringLiteral("Search/UseActive"), false},
            {QStringLiteral("Search/UseDns"), false},     {QStringLiteral("Search/Interval"), 1},
            {QStringLiteral("Settings/UpdateSelectedInterval"), 1},
            {QStringLiteral("Settings/UpdateUnselectedInterval"), 1},
            {QStringLiteral("Settings/Resolve"), false},  {QStringLiteral("Settings/SendRecvTimeout"), 1}};
}

QStringList StoredPins()
{
    const QSettings file(SettingsPath(), QSettings::NativeFormat);
    return file.value(QStringLiteral("Settings/Managers")).toStringList();
}

QByteArray StoredBytes()
{
    QFile file(SettingsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

MainWindow* TheMainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MainWindow*>(widget))
            return window;
    }
    return nullptr;
}

// The registered Manager at host (any host when empty) and port, if the engine has one.
bool FindAgent(const CAgentManager& engine, const QString& host, unsigned short port, CAgentVisibleInfo* found)
{
    for (const CAgentVisibleInfo& info : engine.GetAgents()) {
        if ((host.isEmpty() || info.GetHostName() == host) && info.GetPort() == port) {
            *found = info;
            return true;
        }
    }
    return false;
}

int RowOf(AgentsTable* table, const QString& text)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0) && table->item(row, 0)->text().startsWith(text))
            return row;
    }
    return -1;
}

// What the engine holds, for a failure message.
QByteArray Describe(const CAgentManager& engine)
{
    QStringList lines;
    for (const CAgentVisibleInfo& info : engine.GetAgents()) {
        lines.append(QStringLiteral("%1 %2:%3 bound=%4 online=%5 lagging=%6 local=%7")
                         .arg(info.GetDisplayName(), info.GetHostName())
                         .arg(info.GetPort())
                         .arg(info.IsBound())
                         .arg(info.IsOnline())
                         .arg(info.IsLagging())
                         .arg(info.IsLocal()));
    }
    return lines.join(QStringLiteral("; ")).toUtf8();
}

bool InOwnNamespace()
{
    return !qEnvironmentVariableIsEmpty("VNT_NETNS");
}

} // namespace

class TestVntMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsWithoutSettingsFile();
    void pinnedListChangesReachFileAndEngine();
    void busyPassivePortGivesOneBoxAndSearchGoesOn();
    void failedSaveKeepsTheChange();
    // Last: the program's own shutdown ends the name lookups of the process.
    void systemErrorAtStartEndsTheProgram();

private:
    void StartMonitor();
    CAgentManager* Engine() const { return m_monitor->findChild<CAgentManager*>(); }

    QTemporaryDir m_tmp{QStringLiteral("/tmp/vnt-ctl-XXXXXX")};
    std::unique_ptr<VntMonitor> m_monitor;
    MainWindow* m_window = nullptr;
};

void TestVntMonitor::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    // The single-instance guard's names live in the temporary folder: keep them to this test.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("Talvex-Morrind"));
    QCoreApplication::setApplicationName(g_appName);
}

void TestVntMonitor::init()
{
    if (!InOwnNamespace())
        QSKIP("needs a network namespace of its own (run as root through run-in-netns.sh)");
    QDir(test_support::SettingsFolder()).removeRecursively();
}

void TestVntMonitor::cleanup()
{
    m_monitor.reset();
    m_window = nullptr;
}

void TestVntMonitor::StartMonitor()
{
    m_monitor = std::make_unique<VntMonitor>(nullptr);
    QVERIFY(m_monitor->Start());
    m_window = TheMainWindow();
    QVERIFY(m_window);
    QVERIFY(m_window->isVisible());
    QVERIFY(Engine());
}

void TestVntMonitor::startsWithoutSettingsFile()
{
    ModalBoxAnswerer boxes;
    StartMonitor();
    // The file is made at the first start with every key.
    const QSettings file(SettingsPath(), QSettings::NativeFormat);
    QCOMPARE(file.allKeys().size(), 11);
    QCOMPARE(file.value(QStringLiteral("Search/PassivePort")).toInt(), 22222);
    QVERIFY(StoredPins().isEmpty());
    QCOMPARE(boxes.Count(), 0);
}

void TestVntMonitor::pinnedListChangesReachFileAndEngine()
{
    QVERIFY(test_support::WriteSettingsKeys(QuietSettings()));
    test_support::StandinManager manager;
    QVERIFY2(manager.Start({"--listen", "127.0.0.1:0", "--generate", "12"}), qPrintable(manager.Error()));
    const int port = manager.Port();
    const QString host = QStringLiteral("127.0.0.1");
    const QString pinned = QStringLiteral("%1,%2,").arg(host).arg(port);

    ModalBoxAnswerer boxes;
    StartMonitor();
    CAgentManager* engine = Engine();
    auto* table = Child<AgentsTable>(*m_window, "m_agentsTable");
    CAgentVisibleInfo info(QString(), QString(), 0, {}, false, false, false, false);

    // Add: the dialog's entry goes to the file and the engine polls it.
    boxes.OnDialog(FillBoundAgentWindow(QStringLiteral("Склад"), host, port));
    Child<QAction>(*m_window, "m_addAction")->trigger();
    QCOMPARE(StoredPins(), QStringList{pinned + QStringLiteral("Склад,")});
    QTRY_VERIFY2_WITH_TIMEOUT(FindAgent(*engine, host, port, &info) && info.IsOnline(), Describe(*engine), kWaitMs);
    QVERIFY(info.IsBound());
    QCOMPARE(info.GetDisplayName(), QStringLiteral("Склад"));

    // Selecting it shows its clients and their count.
    QTRY_VERIFY(RowOf(table, QStringLiteral("Склад")) >= 0);
    table->selectRow(RowOf(table, QStringLiteral("Склад")));
    auto* clients = Child<ClientsTable>(*m_window, "m_clientsTable");
    QTRY_COMPARE_WITH_TIMEOUT(clients->rowCount(), 12, kWaitMs);
    QVERIFY(Child<QLabel>(*m_window, "m_clientsCountLabel")->text().startsWith(
        QStringLiteral("Зарегистрировано клиентов: 12   В том числе локальных: ")));

    // Edit and OK: the new name in the file and in the engine.
    boxes.OnDialog(FillBoundAgentWindow(QStringLiteral("Склад-2"), host, port));
    emit m_window->EditingSelectedAgent();
    QCOMPARE(StoredPins(), QStringList{pinned + QStringLiteral("Склад-2,")});
    QTRY_VERIFY(FindAgent(*engine, host, port, &info) && info.GetDisplayName() == QStringLiteral("Склад-2"));

    // Edit and cancel: nothing is written.
    const QByteArray before = StoredBytes();
    boxes.OnDialog(FillBoundAgentWindow(QStringLiteral("Другое имя"), host, port, false));
    emit m_window->EditingSelectedAgent();
    QCOMPARE(boxes.Count(), 2 + 1);
    QCOMPARE(StoredBytes(), before);

    // Unpin the selected Manager: gone from the file, no longer pinned in the engine, which
    // names it by its address again.
    QTRY_VERIFY(Child<QAction>(*m_window, "m_detachAction")->isEnabled());
    Child<QAction>(*m_window, "m_detachAction")->trigger();
    QVERIFY(StoredPins().isEmpty());
    QTRY_VERIFY(FindAgent(*engine, QString(), port, &info) && !info.IsBound());

    // Pin it again: its host and port as the window shows them, no display name.
    QTRY_VERIFY(Child<QAction>(*m_window, "m_attachAction")->isEnabled());
    QString shownHost;
    unsigned short shownPort = 0;
    QVERIFY(m_window->GetSelectedAgentHost(shownHost, shownPort));
    QCOMPARE(int(shownPort), port);
    Child<QAction>(*m_window, "m_attachAction")->trigger();
    QCOMPARE(StoredPins(), QStringList{QStringLiteral("%1,%2,,").arg(shownHost).arg(port)});
    QTRY_VERIFY(FindAgent(*engine, QString(), port, &info) && info.IsBound());

    // A Manager whose host is already a pinned Manager's name cannot be pinned too.
    QTRY_VERIFY(Child<QAction>(*m_window, "m_detachAction")->isEnabled());
    Child<QAction>(*m_window, "m_detachAction")->trigger();
    QTRY_VERIFY(FindAgent(*engine, QString(), port, &info) && !info.IsBound());
    QTRY_VERIFY(Child<QAction>(*m_window, "m_attachAction")->isEnabled());
    QVERIFY(m_window->GetSelectedAgentHost(shownHost, shownPort));
    const QString other = QStringLiteral("%1,%2,,").arg(shownHost).arg(port + 1);
    boxes.OnDialog(FillBoundAgentWindow(QString(), shownHost, port + 1));
    Child<QAction>(*m_window, "m_addAction")->trigger();
    QCOMPARE(StoredPins(), QStringList{other});
    const int shown = boxes.Count();
    Child<QAction>(*m_window, "m_attachAction")->trigger();
    QCOMPARE(boxes.Count(), shown + 1);
    QCOMPARE(boxes.Last().text, QStringLiteral("Закреплённый Менеджер с такими именем уже есть в списке."));
    QCOMPARE(boxes.Last().title, g_appName);
    QCOMPARE(boxes.Last().icon, QMessageBox::Critical);
    QCOMPARE(StoredPins(), QStringList{other});
}

void TestVntMonitor::busyPassivePortGivesOneBoxAndSearchGoesOn()
{
    // Another program holds the passive-search port; the active search is on.
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    const unsigned short activePort = test_support::FreePort(SOCK_DGRAM);
    QVariantMap settings = QuietSettings();
    settings[QStringLiteral("Search/UsePassive")] = true;
    settings[QStringLiteral("Search/PassivePort")] = holder.localPort();
    settings[QStringLiteral("Search/UseActive")] = true;
    settings[QStringLiteral("Search/ActivePort")] = activePort;
    QVERIFY(test_support::WriteSettingsKeys(settings));

    ModalBoxAnswerer boxes;
    StartMonitor();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.Count(), 1, kWaitMs);
    QCOMPARE(boxes.Last().text,
             QStringLiteral("Порт пассивного поиска занят другим приложением. Пассивный поиск будет отключён."));
    QCOMPARE(boxes.Last().icon, QMessageBox::Critical);
    QCOMPARE(boxes.Last().title, g_appName);

    // The search cycles go on by themselves without the passive port: a Manager that starts
    // answering the active search only now is found, and no further box comes.
    test_support::StandinManager answering;
    QVERIFY2(answering.Start({"--listen", "127.0.0.1:0", "--answer-search", QString::number(activePort)}),
             qPrintable(answering.Error()));
    CAgentVisibleInfo info(QString(), QString(), 0, {}, false, false, false, false);
    QTRY_VERIFY2_WITH_TIMEOUT(FindAgent(*Engine(), QString(), answering.Port(), &info), Describe(*Engine()), kWaitMs);
    QCOMPARE(boxes.Count(), 1);

    // The settings dialog shows passive search off; the file still says on until the next save.
    bool passiveShownOff = false;
    boxes.OnDialog([&](QDialog* dialog) {
        passiveShownOff = !Child<QCheckBox>(*dialog, "m_passiveSearchCheck")->isChecked();
        QTest::mousePress(Child<QPushButton>(*dialog, "m_cancelButton"), Qt::LeftButton);
    });
    Child<QAction>(*m_window, "m_settingsAction")->trigger();
    QVERIFY(passiveShownOff);
    const auto storedPassive = [] {
        return QSettings(SettingsPath(), QSettings::NativeFormat).value(QStringLiteral("Search/UsePassive")).toBool();
    };
    QVERIFY(storedPassive());
    boxes.OnDialog(FillBoundAgentWindow(QStringLiteral("Склад"), QStringLiteral("sklad.example.lan"), 6000));
    Child<QAction>(*m_window, "m_addAction")->trigger();
    QVERIFY(!storedPassive());
    QCOMPARE(boxes.Count(), 3); // the busy port box and the two dialogs
}

void TestVntMonitor::failedSaveKeepsTheChange()
{
    QVERIFY(test_support::WriteSettingsKeys(QuietSettings()));
    ModalBoxAnswerer boxes;
    StartMonitor();
    // A folder where the file should be: the save fails (permissions cannot, for root).
    QVERIFY(QFile::remove(SettingsPath()));
    QVERIFY(QDir().mkpath(SettingsPath()));

    boxes.OnDialog(FillBoundAgentWindow(QStringLiteral("Филиал"), QStringLiteral("filial.example.lan"), 6000));
    Child<QAction>(*m_window, "m_addAction")->trigger();
    QCOMPARE(boxes.Count(), 2);
    QCOMPARE(boxes.Last().text, QStringLiteral("Не удалось сохранить настройки. Убедитесь, что у Вас достаточно прав."));
    QCOMPARE(boxes.Last().icon, QMessageBox::Critical);
    // The change holds until exit: the engine watches the new pinned Manager.
    CAgentVisibleInfo info(QString(), QString(), 0, {}, false, false, false, false);
    QTRY_VERIFY_WITH_TIMEOUT(FindAgent(*Engine(), QStringLiteral("filial.example.lan"), 6000, &info), kWaitMs);
    QVERIFY(info.IsBound());
    QVERIFY(QFileInfo(SettingsPath()).isDir());
}

void TestVntMonitor::systemErrorAtStartEndsTheProgram()
{
    // No free port is left for the active-search listener: the one ephemeral port of this
    // namespace is taken.
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    QVERIFY(range.open(QIODevice::ReadOnly));
    const QByteArray saved = range.readAll();
    range.close();
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::Any, 0));
    const QByteArray only = QByteArray::number(taken.serverPort());
    QVERIFY(range.open(QIODevice::WriteOnly));
    QVERIFY(range.write(only + '\t' + only + '\n') > 0);
    range.close();

    QVERIFY(test_support::WriteSettingsKeys(QuietSettings()));
    ModalBoxAnswerer boxes;
    // Qt's Russian translation from "translations" beside the program is in force meanwhile.
    QString no;
    boxes.LookAtBox([&no](QMessageBox*) { no = QCoreApplication::translate("QPlatformTheme", "&No"); });
    const int exitCode = RunMonitor(*qApp);

    QVERIFY(range.open(QIODevice::WriteOnly));
    range.write(saved);
    range.close();

    QCOMPARE(exitCode, VntMonitor::kSystemErrorExitCode);
    QCOMPARE(no, QStringLiteral("&Нет"));
    QCOMPARE(boxes.Count(), 1);
    QCOMPARE(boxes.Last().text, QStringLiteral("Системная ошибка %1.\nПерезагрузите компьютер и попытайтесь еще раз "
                                               "запустить приложение.")
                                    .arg(int(QAbstractSocket::AddressInUseError)));
    QCOMPARE(boxes.Last().title, g_appName);
    QCOMPARE(boxes.Last().icon, QMessageBox::Critical);
    QVERIFY(!TheMainWindow());
}

QTEST_MAIN(TestVntMonitor)
#include "tst_vntmonitor.moc"
