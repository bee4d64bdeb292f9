// The main window: its form, the client counts, the pin actions following the selection, every
// request relayed as the window's own signal, help and About, and the window state kept between
// runs.
#include "tests/support/ClientRecordList.h"
#include "tests/support/gui/FormQueries.h"
#include "tests/support/gui/ModalBoxAnswerer.h"
#include "tests/ui/FakeHelpViewer.h"
#include "ui/AgentsTable.h"
#include "ui/ClientsTable.h"
#include "ui/MainWindow.h"

#include "engine/AgentVisibleInfo.h"
#include "engine/ClientRecord.h"

#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QtTest>

#include <memory>

using test_support::Child;

namespace {

const QString g_appName = QStringLiteral("Монитор защиты Вантрел II");

// Builds a Manager whose host is its lowercased name under example.lan, on port 5555, with a GUID
// that is zero except its last byte; bound says whether it is pinned, and the tests tell Managers
// apart by GUID byte 15.
CAgentVisibleInfo Manager(const QString& name, bool bound, unsigned char guidByte)
{
    // Value-initialised, so every byte but the last is zero; a Manager built with guidByte 0 would
    // equal the empty GUID that GetSelectedAgentGuid returns when nothing is selected.
    CAgentVisibleInfo::Guid guid{};
    guid[15] = guidByte;
    return CAgentVisibleInfo(name, name.toLower() + QStringLiteral(".example.lan"), 5555, guid, bound, true, false,
                             false);
}

// Two Managers: "Alpha" pinned (GUID ...01), "Beta" not (GUID ...02); Alpha sorts first.
std::vector<CAgentVisibleInfo> TwoManagers()
{
    // Given in reverse order, so Alpha landing on row 0 depends on the table's own ordering, not
    // on the order of this list.
    return {Manager(QStringLiteral("Beta"), false, 2), Manager(QStringLiteral("Alpha"), true, 1)};
}

// Every localEvery-th client counting from index 0 is local, and a localEvery of zero or less
// marks none; for example 1000 clients with localEvery 10 mark indices 0, 10, …, 990, which is 100
// local.
std::vector<CClientRecord> Clients(int count, int localEvery)
{
    std::vector<test_support::ClientRecordBuilder::Client> clients = test_support::OfficeClients(count);
    for (int i = 0; i < count; ++i)
        clients[size_t(i)].local = localEvery > 0 && i % localEvery == 0;
    return test_support::MakeClientRecords(clients);
}

// The native per-user settings file for the names set in initTestCase; init deletes it before each
// case, and windowStateSurvivesARestart checks that closing the window writes it again.
QString UserStateFile()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                     QCoreApplication::applicationName())
        .fileName();
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formHasItsWidgetsAndTexts_data();
    void formHasItsWidgetsAndTexts();
    void formSetsTheTables();
    void firstStartShowsTheFormSize();
    void countLabel_data();
    void countLabel();
    void selectionDrivesPinActionsAndEmptiesClients();
    void requestsAreRelayed();
    void tableRequestsAreRelayed();
    void helpOpensThePageOrWarns();
    void aboutOpensItsDialog();
    void windowStateSurvivesARestart();

private:
    // Checks that exactly one row ends up selected, so the checks that follow never run against a
    // missed or doubled selection.
    void SelectRow(int row);

    // Rebuilt in init and destroyed in cleanup; the three raw pointers below are the window's
    // children and are valid only while it lives.
    std::unique_ptr<MainWindow> m_window;
    AgentsTable* m_agents = nullptr;
    ClientsTable* m_clients = nullptr;
    QLabel* m_countLabel = nullptr;
};

void TestMainWindow::initTestCase()
{
    // These names decide the settings file path, so they must be set before any window is built or
    // any state file is looked up.
    QCoreApplication::setOrganizationName(QStringLiteral("Talvex-Morrind"));
    QCoreApplication::setApplicationName(g_appName);
}

void TestMainWindow::init()
{
    // Every case starts as a first start: no saved window state.
    QFile::remove(UserStateFile());
    // Runs before each case because helpOpensThePageOrWarns expects exactly one requested page and
    // a successful open until it calls SetResult(false).
    fake_help::Reset();
    // Built only after the state file is removed, so it opens with no saved geometry.
    m_window = std::make_unique<MainWindow>(nullptr, Qt::WindowFlags());
    m_agents = Child<AgentsTable>(*m_window, "m_agentsTable");
    m_clients = Child<ClientsTable>(*m_window, "m_clientsTable");
    m_countLabel = Child<QLabel>(*m_window, "m_clientsCountLabel");
    // A missing object name fails the case here, before any test body uses a null pointer.
    QVERIFY(m_agents && m_clients && m_countLabel);
}

void TestMainWindow::cleanup()
{
    // Safe when the case already reset the window itself, as windowStateSurvivesARestart does.
    m_window.reset();
}

void TestMainWindow::SelectRow(int row)
{
    m_agents->selectRow(row);
    QCOMPARE(m_agents->selectionModel()->selectedRows().size(), 1);
}

void TestMainWindow::formHasItsWidgetsAndTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // Each row runs the whole test body, so the window-level and menu checks there repeat once per
    // action.
    QTest::newRow("help") << "m_helpAction" << "Справочная система";
    QTest::newRow("about") << "m_aboutAction" << "О программе...";
    QTest::newRow("attach") << "m_attachAction" << "Закрепить выбранный Менеджер";
    QTest::newRow("detach") << "m_detachAction" << "Открепить выбранный Менеджер";
    QTest::newRow("add") << "m_addAction" << "Добавить закреплённый Менеджер";
    QTest::newRow("pinned list") << "m_viewAttchedAction" << "Закреплённые Менеджеры";
    QTest::newRow("settings") << "m_settingsAction" << "Настройки...";
}

void TestMainWindow::formHasItsWidgetsAndTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    auto* action = m_window->findChild<QAction*>(name);
    QVERIFY2(action, qPrintable(name));
    QCOMPARE(action->text(), text);
    // Only the help action has a shortcut, F1; every other action must have none.
    QCOMPARE(action->shortcut(), name == QLatin1String("m_helpAction") ? QKeySequence(Qt::Key_F1) : QKeySequence());
    // Pinning and unpinning wait for a selected Manager.
    const bool pinAction = name == QLatin1String("m_attachAction") || name == QLatin1String("m_detachAction");
    QCOMPARE(action->isEnabled(), !pinAction);

    QCOMPARE(m_window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(m_window->windowTitle(), g_appName);
    QVERIFY(!m_window->windowIcon().isNull());
    // The count label stays empty until UpdateClients is first called.
    QVERIFY(m_countLabel->text().isEmpty());
    QCOMPARE(m_countLabel->margin(), 5);

    // The menus, in order, with their entries.
    auto* menuBar = m_window->menuBar();
    const QList<QAction*> menus = menuBar->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[0]->text(), QStringLiteral("&Монитор"));
    QCOMPARE(menus[1]->text(), QStringLiteral("&Справка"));
    QStringList monitor;
    // Separators are recorded as "-", so their positions are checked along with the order of the
    // entries.
    for (QAction* entry : menus[0]->menu()->actions())
        monitor.append(entry->isSeparator() ? QStringLiteral("-") : entry->objectName());
    QCOMPARE(monitor, (QStringList{"m_attachAction", "m_detachAction", "m_addAction", "m_viewAttchedAction", "-",
                                   "m_settingsAction"}));
    QStringList help;
    for (QAction* entry : menus[1]->menu()->actions())
        help.append(entry->isSeparator() ? QStringLiteral("-") : entry->objectName());
    QCOMPARE(help, (QStringList{"m_helpAction", "-", "m_aboutAction"}));
}

void TestMainWindow::formSetsTheTables()
{
    auto* splitter = Child<QSplitter>(*m_window, "m_splitter");
    QVERIFY(splitter);
    QCOMPARE(splitter->orientation(), Qt::Horizontal);
    QCOMPARE(splitter->handleWidth(), 1);
    QVERIFY(!splitter->childrenCollapsible());
    QCOMPARE(splitter->widget(0), static_cast<QWidget*>(m_agents));

    QCOMPARE(m_agents->lineWidth(), 10);
    QCOMPARE(m_agents->frameShadow(), QFrame::Sunken);
    QVERIFY(!m_agents->showGrid());
    QVERIFY(m_clients->showGrid());
    // Both tables share these view rules: read-only, one whole row selected at a time, no row
    // numbers, and a sort indicator in the header.
    for (QTableWidget* table : {static_cast<QTableWidget*>(m_agents), static_cast<QTableWidget*>(m_clients)}) {
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QVERIFY(!table->verticalHeader()->isVisible());
        QVERIFY(table->horizontalHeader()->isSortIndicatorShown());
        QVERIFY(table->horizontalHeader()->stretchLastSection());
        QVERIFY(!table->horizontalHeader()->highlightSections());
    }
    QCOMPARE(m_agents->horizontalHeaderItem(0)->text(), QStringLiteral("Менеджеры"));
    QCOMPARE(m_clients->columnCount(), 5);
}

void TestMainWindow::firstStartShowsTheFormSize()
{
    // With no saved state, the window opens at the size its form gives, 828 x 459.
    QCOMPARE(m_window->size(), QSize(828, 459));
}

void TestMainWindow::countLabel_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("localEvery");
    QTest::addColumn<QString>("text");
    // The label gives the total, three spaces, then the local count; the "three, one local" row
    // marks only index 0 as local, so 3 and 1.
    QTest::newRow("none") << 0 << 0 << "Зарегистрировано клиентов: 0   В том числе локальных: 0";
    QTest::newRow("three, one local") << 3 << 3 << "Зарегистрировано клиентов: 3   В том числе локальных: 1";
    QTest::newRow("all local") << 4 << 1 << "Зарегистрировано клиентов: 4   В том числе локальных: 4";
    QTest::newRow("a thousand") << 1000 << 10 << "Зарегистрировано клиентов: 1000   В том числе локальных: 100";
}

void TestMainWindow::countLabel()
{
    QFETCH(int, count);
    QFETCH(int, localEvery);
    QFETCH(QString, text);
    // A single UpdateClients call both fills the table with one row per record and rewrites the
    // label.
    m_window->UpdateClients(Clients(count, localEvery));
    QCOMPARE(m_countLabel->text(), text);
    QCOMPARE(m_clients->rowCount(), count);
}

void TestMainWindow::selectionDrivesPinActionsAndEmptiesClients()
{
    auto* attach = Child<QAction>(*m_window, "m_attachAction");
    auto* detach = Child<QAction>(*m_window, "m_detachAction");
    QSignalSpy changed(m_window.get(), &MainWindow::SelectedAgentChanged);

    // A refresh with nothing selected tells the controller so.
    m_window->UpdateAgents(TwoManagers());
    // One emission straight away, so the signal comes from UpdateAgents itself and not only from a
    // change of selection.
    QCOMPARE(changed.count(), 1);
    QVERIFY(!attach->isEnabled() && !detach->isEnabled());

    m_window->UpdateClients(Clients(3, 3));
    const QString counts = m_countLabel->text();

    SelectRow(0); // Alpha, pinned
    QCOMPARE(changed.count(), 2);
    QVERIFY(!attach->isEnabled());
    QVERIFY(detach->isEnabled());
    // The old clients go at once; the counts stay until the new Manager's list arrives.
    QCOMPARE(m_clients->rowCount(), 0);
    QCOMPARE(m_countLabel->text(), counts);
    QString host;
    unsigned short port = 0;
    // Returns true and fills host and port from the selected Manager's info.
    QVERIFY(m_window->GetSelectedAgentHost(host, port));
    QCOMPARE(host, QStringLiteral("alpha.example.lan"));
    QCOMPARE(port, 5555);
    QCOMPARE(m_window->GetSelectedAgentGuid()[15], 1);

    SelectRow(1); // Beta, not pinned
    QCOMPARE(changed.count(), 3);
    QVERIFY(attach->isEnabled());
    QVERIFY(!detach->isEnabled());
    // localEvery 0 marks no client local, so the label reads 2 and 0.
    m_window->UpdateClients(Clients(2, 0));
    QCOMPARE(m_countLabel->text(), QStringLiteral("Зарегистрировано клиентов: 2   В том числе локальных: 0"));

    // The selected Manager is gone: the window is told, and its actions follow whatever row the
    // view now shows selected (here the pinned Alpha, which took Beta's place).
    m_window->UpdateAgents({Manager(QStringLiteral("Alpha"), true, 1)});
    QCOMPARE(changed.count(), 4);
    // Whether the view keeps a selected row after the refresh is left open here, so the
    // expectations that follow branch on it.
    const bool alphaShown = !m_agents->selectionModel()->selectedRows().isEmpty();
    QCOMPARE(detach->isEnabled(), alphaShown);
    QVERIFY(!attach->isEnabled());
    QCOMPARE(m_window->GetSelectedAgentGuid()[15], alphaShown ? 1 : 0);

    // Nothing selected: both actions off, no host, a zero GUID.
    m_agents->clearSelection();
    // Clearing emits again only when a row was still selected; with nothing selected there is no
    // change to report.
    QCOMPARE(changed.count(), alphaShown ? 5 : 4);
    QVERIFY(!attach->isEnabled() && !detach->isEnabled());
    // A sentinel value shows that a failed GetSelectedAgentHost leaves host untouched.
    host = QStringLiteral("unchanged");
    QVERIFY(!m_window->GetSelectedAgentHost(host, port));
    QCOMPARE(host, QStringLiteral("unchanged"));
    QCOMPARE(m_window->GetSelectedAgentGuid(), CAgentVisibleInfo::Guid{});
}

void TestMainWindow::requestsAreRelayed()
{
    m_window->UpdateAgents(TwoManagers());
    std::vector<std::shared_ptr<CAgentVisibleInfo>> bind;
    // The lambda keeps each shared_ptr, so the host of the Manager it carries can be read
    // afterwards.
    connect(m_window.get(), &MainWindow::BoundingAgent, this,
            [&](std::shared_ptr<CAgentVisibleInfo> copy) { bind.push_back(std::move(copy)); });
    QSignalSpy unbind(m_window.get(), &MainWindow::UnboundingSelectedAgent);
    QSignalSpy add(m_window.get(), &MainWindow::AddingBoundAgent);
    QSignalSpy settings(m_window.get(), &MainWindow::ShowSettingsDialog);

    SelectRow(1); // Beta: pin it
    Child<QAction>(*m_window, "m_attachAction")->trigger();
    QCOMPARE(bind.size(), size_t(1));
    QVERIFY(bind[0]);
    QCOMPARE(bind[0]->GetHostName(), QStringLiteral("beta.example.lan"));

    SelectRow(0); // Alpha: unpin it
    Child<QAction>(*m_window, "m_detachAction")->trigger();
    QCOMPARE(unbind.count(), 1);

    Child<QAction>(*m_window, "m_addAction")->trigger();
    QCOMPARE(add.count(), 1);

    Child<QAction>(*m_window, "m_viewAttchedAction")->trigger();
    Child<QAction>(*m_window, "m_settingsAction")->trigger();
    // The pinned-list action and the settings action both emit ShowSettingsDialog, the first with
    // true and the second with false, in the order they were triggered.
    QCOMPARE(settings.count(), 2);
    QCOMPARE(settings.at(0).at(0).toBool(), true);
    QCOMPARE(settings.at(1).at(0).toBool(), false);
    // A total of exactly three shows that no action emitted another action's request as well.
    QCOMPARE(int(bind.size()) + unbind.count() + add.count(), 3);
}

void TestMainWindow::tableRequestsAreRelayed()
{
    // The Managers table's context menu reaches the controller through the window's own signals.
    m_window->UpdateAgents(TwoManagers());
    // The window is shown and exposed so that visualItemRect and mapToGlobal return real on-screen
    // positions for the events.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QSignalSpy edit(m_window.get(), &MainWindow::EditingSelectedAgent);
    QSignalSpy unbind(m_window.get(), &MainWindow::UnboundingSelectedAgent);
    QSignalSpy add(m_window.get(), &MainWindow::AddingBoundAgent);
    test_support::ModalBoxAnswerer answerer;

    // The centre of Alpha's cell in viewport coordinates; the event takes both this local point
    // and its global equivalent.
    const QPoint onAlpha = m_agents->visualItemRect(m_agents->item(0, 0)).center();
    SelectRow(0);
    answerer.ChooseMenuEntry(QStringLiteral("Изменить"));
    QContextMenuEvent onRow(QContextMenuEvent::Mouse, onAlpha, m_agents->viewport()->mapToGlobal(onAlpha));
    QApplication::sendEvent(m_agents->viewport(), &onRow);
    // QTRY_COMPARE keeps polling until the chosen menu entry's signal arrives, instead of checking
    // only once.
    QTRY_COMPARE(edit.count(), 1);

    answerer.ChooseMenuEntry(QStringLiteral("Открепить"));
    QApplication::sendEvent(m_agents->viewport(), &onRow);
    QTRY_COMPARE(unbind.count(), 1);

    // Five pixels above the bottom of the viewport, below both rows, so the menu opens over empty
    // space with no row under the cursor.
    const QPoint below(5, m_agents->viewport()->height() - 5);
    answerer.ChooseMenuEntry(QStringLiteral("Добавить"));
    QContextMenuEvent onEmpty(QContextMenuEvent::Mouse, below, m_agents->viewport()->mapToGlobal(below));
    QApplication::sendEvent(m_agents->viewport(), &onEmpty);
    QTRY_COMPARE(add.count(), 1);
}

void TestMainWindow::helpOpensThePageOrWarns()
{
    test_support::ModalBoxAnswerer boxes;
    auto* help = Child<QAction>(*m_window, "m_helpAction");
    help->trigger();
    // A successful open asks the viewer for this one page and shows no message box.
    QCOMPARE(fake_help::RequestedPages(), QStringList{QStringLiteral("vntmonitor.htm")});
    QCOMPARE(boxes.Count(), 0);

    // The next open fails, which must produce one warning box with the application name as its
    // title and a single button.
    fake_help::SetResult(false);
    help->trigger();
    QCOMPARE(boxes.Count(), 1);
    QCOMPARE(boxes.Last().title, g_appName);
    QCOMPARE(boxes.Last().text, QStringLiteral("Не удалось запустить справку."));
    QCOMPARE(boxes.Last().icon, QMessageBox::Warning);
    QCOMPARE(boxes.Last().buttons.size(), 1);
}

void TestMainWindow::aboutOpensItsDialog()
{
    test_support::ModalBoxAnswerer boxes;
    Child<QAction>(*m_window, "m_aboutAction")->trigger();
    QCOMPARE(boxes.Count(), 1);
    // The About dialog is caught as a modal box whose object name is AboutWindow.
    QCOMPARE(boxes.Last().objectName, QStringLiteral("AboutWindow"));
    // Closed and gone: no dialog is left behind in the window.
    QTRY_VERIFY(m_window->findChildren<QDialog*>().isEmpty());
}

void TestMainWindow::windowStateSurvivesARestart()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->resize(700, 400);
    m_window->move(40, 60);
    // The geometry is taken right after the move; the window manager may apply it later, hence the
    // polling on the size.
    const QRect placed = m_window->geometry();
    QTRY_COMPARE(m_window->size(), QSize(700, 400));
    // close must be accepted, and once the window is destroyed the state file must exist.
    QVERIFY(m_window->close());
    m_window.reset();
    QVERIFY(QFile::exists(UserStateFile()));

    // A second window is built while the state file exists, and it must reopen at the saved size
    // and position.
    MainWindow again(nullptr, Qt::WindowFlags());
    QCOMPARE(again.size(), placed.size());
    QCOMPARE(again.pos(), placed.topLeft());
}

// Runs every private slot in turn, with init before each and cleanup after each.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
