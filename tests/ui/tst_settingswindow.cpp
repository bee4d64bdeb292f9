/*
 * Drives the settings dialog through its widgets and checks its texts, layout, button enabling,
 * close question, Apply and OK, starting tab and pinned-Manager table. Each test or data row gets
 * a fresh window from init. RunShown opens that window modally and runs the test's steps from a
 * ModalBoxAnswerer callback while the modal loop is running. Form finds the named child widgets so
 * the steps can click, type and read them, and State() sums up the enabled flags in one string
 * that can be compared. An Apply handler installed in init counts presses and stores the working
 * settings as current, which gives Apply its new reference.
 */
#include "tests/support/PinnedRecords.h"
#include "tests/support/gui/BoundAgentForm.h"
#include "tests/support/gui/FormQueries.h"
#include "tests/support/gui/ModalBoxAnswerer.h"
#include "ui/SettingsWindow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <functional>
#include <memory>

using test_support::Child;
using test_support::ModalBoxAnswerer;
using test_support::PinnedRecords;
using test_support::PinnedTexts;

// Lets QTest::addColumn and QFETCH carry CMonitoringSettings values in the buttonStates data rows.
Q_DECLARE_METATYPE(CMonitoringSettings)

namespace {

// Set as the application name in initTestCase, and expected as the title of the close question in
// closeQuestion.
const QString kAppName = QStringLiteral("Монитор защиты Вантрел II");
const QString kCloseQuestion = QStringLiteral("Изменения в настройках не были применены. Закрыть диалог?");

// The user's view of the settings dialog.
struct Form
{
    // Each member comes from Child by object name. The other members use them without null checks,
    // so IsComplete must hold before anything else is called.
    explicit Form(const QWidget& window)
        : tabs(Child<QTabWidget>(window, "m_tabWidget"))
        , passive(Child<QCheckBox>(window, "m_passiveSearchCheck"))
        , active(Child<QCheckBox>(window, "m_activeSearchCheck"))
        , dns(Child<QCheckBox>(window, "m_dnsSearchCheck"))
        , resolve(Child<QCheckBox>(window, "m_resolveNamesCheck"))
        , passivePort(Child<QSpinBox>(window, "m_passiveSearchPort"))
        , activePort(Child<QSpinBox>(window, "m_activeSearchPort"))
        , passivePortLabel(Child<QLabel>(window, "m_passiveSearchPortLabel"))
        , activePortLabel(Child<QLabel>(window, "m_activeSearchPortLabel"))
        , table(Child<QTableWidget>(window, "m_agentsTable"))
        , add(Child<QPushButton>(window, "m_addAgentButton"))
        , edit(Child<QPushButton>(window, "m_editAgentButton"))
        , remove(Child<QPushButton>(window, "m_deleteAgentButton"))
        , defaults(Child<QPushButton>(window, "m_defaultsButton"))
        , ok(Child<QPushButton>(window, "m_okButton"))
        , cancel(Child<QPushButton>(window, "m_cancelButton"))
        , apply(Child<QPushButton>(window, "m_applyButton"))
    {
    }
    // RunShown runs the steps only when this holds, so a renamed widget shows up as a failed
    // expectation instead of a null dereference.
    bool IsComplete() const
    {
        return tabs && passive && active && dns && resolve && passivePort && activePort && passivePortLabel
            && activePortLabel && table && add && edit && remove && defaults && ok && cancel && apply;
    }
    // What the user sees of the enabled states, in one line.
    QString State() const
    {
        // Each port flag needs both the spin box and its label enabled. For example, switching
        // passive search off disables both, and the passive port flag turns 0.
        return QStringLiteral("apply=%1 defaults=%2 pport=%3 aport=%4")
            .arg(int(apply->isEnabled()))
            .arg(int(defaults->isEnabled()))
            .arg(int(passivePort->isEnabled() && passivePortLabel->isEnabled()))
            .arg(int(activePort->isEnabled() && activePortLabel->isEnabled()));
    }
    QStringList Row(int row) const
    {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column)
            cells.append(table->item(row, column) ? table->item(row, column)->text() : QStringLiteral("<none>"));
        return cells;
    }
    // The one whole row selected, or -1.
    int SelectedRow() const
    {
        const QList<QTableWidgetItem*> items = table->selectedItems();
        // The table selects whole single rows, so one selected row gives one item per column,
        // which is three. Any other count, including zero, gives -1.
        return items.size() == table->columnCount() ? items.first()->row() : -1;
    }
    // Focus plus select-all makes the typed text replace the whole value. An empty text sends
    // Backspace, which clears the field and leaves text that is no number.
    static void TypePort(QSpinBox* spin, const QString& text)
    {
        spin->setFocus();
        spin->selectAll();
        if (text.isEmpty())
            QTest::keyClick(spin, Qt::Key_Backspace);
        else
            QTest::keyClicks(spin, text);
    }

    // These point into the window that m_window holds and are used only inside the steps while it
    // is shown.
    QTabWidget* tabs;
    QCheckBox* passive;
    QCheckBox* active;
    QCheckBox* dns;
    QCheckBox* resolve;
    QSpinBox* passivePort;
    QSpinBox* activePort;
    QLabel* passivePortLabel;
    QLabel* activePortLabel;
    QTableWidget* table;
    QPushButton* add;
    QPushButton* edit;
    QPushButton* remove;
    QPushButton* defaults;
    QPushButton* ok;
    QPushButton* cancel;
    QPushButton* apply;
};

// Fills the pinned-Manager dialog and presses one of its buttons.
void AnswerBoundAgentWindow(QDialog* dialog, const QString& name, const QString& address, int port, bool ok)
{
    // FillBoundAgentWindow returns a callable, which is applied at once to the dialog that has
    // just opened. ok chooses which of its buttons is pressed.
    test_support::FillBoundAgentWindow(name, address, port, ok)(dialog);
}

// These settings differ from the defaults only in the passive port; the tests expect 22222 as the
// default. Defaults is therefore enabled on the monitoring tab while Apply is not.
CMonitoringSettings OffDefaults()
{
    CMonitoringSettings settings;
    settings.SetPassiveSearchPort(30000);
    return settings;
}

} // namespace

// Each slot that ends in _data feeds rows to the slot of the same name, and QtTest runs init and
// cleanup around every row.
class TestSettingsWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formTexts_data();
    void formTexts();
    void formLayout();
    void buttonStates_data();
    void buttonStates();
    void clearedPortKeepsWorkingPort();
    void defaultsResetAllButPinned();
    void closeQuestion_data();
    void closeQuestion();
    void applyAndOk();
    void showModalTab_data();
    void showModalTab();
    void pinnedTable();
    void addThroughDialog();
    void addRefusedThenCancelled();
    void editThroughDialog();
    void editCancelledLeavesList();
    void deleteAndAddIdentical();
    void hostLetterCaseIsNoChange();

private:
    // Shows the dialog with the settings and runs steps in it while it is open; the dialog is
    // closed afterwards (without the question) when the steps left it open. The result of ShowModal.
    int RunShown(const CSettings& settings, bool startWithBound, const std::function<void(Form&)>& steps);

    // Created again in init for each test, so no settings, tab or table content carries over from
    // one test to the next.
    std::unique_ptr<SettingsWindow> m_window;
    // Gets the modal dialogs opened during a test: the settings window, the pinned-Manager dialog
    // and message boxes. The tests use it to run steps in them, answer them and count them.
    std::unique_ptr<ModalBoxAnswerer> m_boxes;
    // The number of ApplyPressed signals since init. Tests check it to tell closing from applying.
    int m_applied = 0;
};

void TestSettingsWindow::initTestCase()
{
    // The close question takes its title from the application name, which is why closeQuestion
    // compares that title with kAppName.
    QCoreApplication::setApplicationName(kAppName);
}

void TestSettingsWindow::init()
{
    m_window = std::make_unique<SettingsWindow>(nullptr);
    m_boxes = std::make_unique<ModalBoxAnswerer>();
    m_applied = 0;
    // What the controller does with an Apply: store the working state and hand it back.
    connect(m_window.get(), &SettingsWindow::ApplyPressed, this, [this] {
        ++m_applied;
        // Storing the working state as the current one makes the window compare against the new
        // reference. The buttonStates row "apply makes a new reference" depends on this.
        m_window->SetCurrentSettings(m_window->GetSettings());
    });
}

void TestSettingsWindow::cleanup()
{
    // Releases the answerer first, then the window it was answering for.
    m_boxes.reset();
    m_window.reset();
}

int TestSettingsWindow::RunShown(const CSettings& settings, bool startWithBound,
                                 const std::function<void(Form&)>& steps)
{
    // Only the settings window gets the steps. Nested dialogs reach this handler only if a step
    // has not installed its own.
    m_boxes->OnDialog([this, steps](QDialog* dialog) {
        if (dialog == m_window.get()) {
            Form form(*dialog);
            if (form.IsComplete())
                steps(form);
        }
        // A step may already have closed the dialog, for example with OK, with Cancel while
        // unchanged, or by answering Yes. Otherwise done(Rejected) ends the modal loop so
        // ShowModal returns and the test goes on.
        if (dialog->isVisible())
            dialog->done(QDialog::Rejected);
    });
    // The result is what ShowModal returns; the tests compare it with QDialog::Accepted or
    // QDialog::Rejected.
    return m_window->ShowModal(startWithBound, settings);
}

void TestSettingsWindow::formTexts_data()
{
    // Each row gives an object name, the text it shows (the title for a group box) and its tool
    // tip; an empty string means none is expected.
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");

    const QString passiveTip = QStringLiteral(
        "Номер UDP-порта для пассивного поиска. При пассивном поиске Монитор ожидает широковещательные "
        "датаграммы от Менеджеров с включённым мониторингом. Должен совпадать с портом мониторинга в "
        "настройках Менеджера.");
    const QString activeTip = QStringLiteral(
        "Номер UDP-порта для активного поиска. При активном поиске Монитор рассылает датаграммы, "
        "аналогично широковещательному поиску Менеджера защищёнными приложениями. Должен совпадать с "
        "портом широковещательного поиска в настройках Менеджера.");

    QTest::newRow("group") << "groupBox" << "Поиск Менеджеров" << "";
    QTest::newRow("passive")
        << "m_passiveSearchCheck" << "Пассивный широковещательный поиск"
        << "Включить/выключить пассивный поиск. При пассивном поиске Монитор ожидает широковещательные "
           "датаграммы от Менеджеров с включённым мониторингом.";
    // A port label and its spin box carry the same tool tip, so hovering over either one explains
    // the port.
    QTest::newRow("passive port label") << "m_passiveSearchPortLabel" << "Порт:" << passiveTip;
    QTest::newRow("passive port") << "m_passiveSearchPort" << "" << passiveTip;
    QTest::newRow("active")
        << "m_activeSearchCheck" << "Активный широковещательный поиск"
        << "Включить/выключить активный поиск. При активном поиске Монитор рассылает датаграммы, "
           "аналогично широковещательному поиску Менеджера защищёнными приложениями.";
    QTest::newRow("active port label") << "m_activeSearchPortLabel" << "Порт:" << activeTip;
    QTest::newRow("active port") << "m_activeSearchPort" << "" << activeTip;
    QTest::newRow("dns") << "m_dnsSearchCheck" << "DNS-поиск"
                         << "Включить/выключить DNS-поиск. При DNS-поиске Монитор ищет Менеджеры по "
                            "DNS-записям DedEzu типа SRV.";
    QTest::newRow("resolve")
        << "m_resolveNamesCheck" << "Разрешать имена клиентов"
        << "Включить/выключить разрешение имён клиентов. Когда опция выключена, отображаются IP-адреса "
           "компьютеров, получивших лицензии у Менеджера. Иначе Монитор пробует разрешить доменные имена "
           "клиентских компьютеров.";
    QTest::newRow("table") << "m_agentsTable" << "" << "";
    QTest::newRow("add") << "m_addAgentButton" << "Добавить"
                         << "Добавить закреплённый Менеджер путём задания его адреса и порта вручную.";
    QTest::newRow("edit") << "m_editAgentButton" << "Изменить"
                          << "Изменить данные выбранного в списке закреплённого Менеджера (отображаемое имя, "
                             "адрес, порт).";
    QTest::newRow("delete") << "m_deleteAgentButton" << "Удалить"
                            << "Удалить выбранный закреплённый Менеджер из списка.";
    QTest::newRow("defaults") << "m_defaultsButton" << "По умолчанию" << "Сбросить настройки в значения по умолчанию.";
    // "Ок" begins with the Cyrillic letter О.
    QTest::newRow("ok") << "m_okButton" << "\u041e\u043a" << "Применить изменения и закрыть диалог.";
    QTest::newRow("cancel") << "m_cancelButton" << "Отмена" << "Закрыть диалог без применения изменений.";
    QTest::newRow("apply") << "m_applyButton" << "Применить" << "Применить изменения.";
    QTest::newRow("tabs") << "m_tabWidget" << "" << "";
}

void TestSettingsWindow::formTexts()
{
    QFETCH(QString, object);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);

    auto* widget = m_window->findChild<QWidget*>(object);
    QVERIFY(widget);
    // A group box shows its title, and other widgets their text property. A spin box's text is its
    // value, so only its tool tip is compared.
    const QVariant shown = qobject_cast<QGroupBox*>(widget) ? widget->property("title") : widget->property("text");
    if (!qobject_cast<QSpinBox*>(widget))
        QCOMPARE(shown.toString(), text);
    QCOMPARE(widget->toolTip(), toolTip);
}

void TestSettingsWindow::formLayout()
{
    SettingsWindow& window = *m_window;
    QCOMPARE(window.objectName(), QStringLiteral("SettingsWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Настройка Монитора защиты Вантрел II"));
    QVERIFY(window.isModal());
    // The exact size in pixels is checked, so any change to the form's geometry fails here.
    QCOMPARE(window.size(), QSize(434, 310));
    QVERIFY(test_support::HasTitleAndCloseOnly(window.windowFlags()));

    const Form form(window);
    QVERIFY(form.IsComplete());
    QCOMPARE(form.tabs->currentIndex(), 0);
    QCOMPARE(form.tabs->count(), 2);
    QCOMPARE(form.tabs->tabText(0), QStringLiteral("Мониторинг"));
    QCOMPARE(form.tabs->tabText(1), QStringLiteral("Закреплённые Менеджеры"));
    QCOMPARE(form.tabs->widget(0)->objectName(), QStringLiteral("tab"));
    QCOMPARE(form.tabs->widget(1)->objectName(), QStringLiteral("tab_2"));
    // Both port fields accept 1 to 65535, the range of UDP port numbers, and have no step arrows.
    for (QSpinBox* spin : {form.passivePort, form.activePort}) {
        QCOMPARE(spin->minimum(), 1);
        QCOMPARE(spin->maximum(), 65535);
        QCOMPARE(spin->buttonSymbols(), QAbstractSpinBox::NoButtons);
        // Masking keeps other alignment bits from failing the check; only right and vertical
        // centring must be set.
        QCOMPARE(spin->alignment() & (Qt::AlignRight | Qt::AlignVCenter), Qt::AlignRight | Qt::AlignVCenter);
    }
    QCOMPARE(form.passivePort->minimumWidth(), 45);

    QTableWidget* table = form.table;
    QCOMPARE(table->columnCount(), 3);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Отображаемое имя"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Имя/IP-адрес"));
    QCOMPARE(table->horizontalHeaderItem(2)->text(), QStringLiteral("Порт"));
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(!table->isSortingEnabled());
    // isVisibleTo is used because the window is never shown in this test, so isVisible would be
    // false for every widget.
    QVERIFY(!table->verticalHeader()->isVisibleTo(&window));
    QCOMPARE(table->horizontalHeader()->minimumSectionSize(), 20);
    QCOMPARE(table->horizontalHeader()->defaultSectionSize(), 120);
    QVERIFY(!table->horizontalHeader()->highlightSections());
    QVERIFY(table->horizontalHeader()->stretchLastSection());

    // The expected tab order; on the second tab, Edit comes before Add.
    const QStringList order = {"m_tabWidget",        "m_passiveSearchCheck", "m_passiveSearchPort",
                               "m_activeSearchCheck", "m_activeSearchPort",   "m_dnsSearchCheck",
                               "m_resolveNamesCheck", "m_editAgentButton",    "m_addAgentButton",
                               "m_agentsTable",       "m_deleteAgentButton"};
    QCOMPARE(test_support::FocusOrder(window, order), order);
}

void TestSettingsWindow::buttonStates_data()
{
    QTest::addColumn<CMonitoringSettings>("stored");
    QTest::addColumn<QStringList>("steps");    // user actions, one after the other
    QTest::addColumn<QStringList>("expected"); // the states when shown, then after each step

    // The state with nothing changed and the stored settings equal to the defaults: Apply and
    // Defaults are off, and both port fields are enabled.
    const QString same = QStringLiteral("apply=0 defaults=0 pport=1 aport=1");
    const CMonitoringSettings defaults;

    QTest::newRow("stored defaults") << defaults << QStringList{} << QStringList{same};
    QTest::newRow("stored port off the defaults")
        << OffDefaults() << QStringList{} << QStringList{"apply=0 defaults=1 pport=1 aport=1"};
    CMonitoringSettings slow;
    slow.SetSearchInterval(600);
    slow.SetUpdateSelectedInterval(30);
    slow.SetUpdateUnselectedInterval(300);
    slow.SetSendRecvTimeout(5);
    // These fields have no controls on the form and do not enable Defaults, although pressing
    // Defaults still resets them (see defaultsResetAllButPinned).
    QTest::newRow("only intervals and time-out off the defaults") << slow << QStringList{} << QStringList{same};

    QTest::newRow("passive search off and on")
        << defaults << QStringList{"passive", "passive"}
        << QStringList{same, "apply=1 defaults=1 pport=0 aport=1", same};
    // Typing 30000 turns Apply and Defaults on. Switching passive off disables the port field, and
    // switching it on again enables it. Typing 22222 brings the form back to the stored defaults,
    // so both buttons turn off.
    QTest::newRow("new port, then passive search off and on")
        << defaults << QStringList{"passivePort 30000", "passive", "passive", "passivePort 22222"}
        << QStringList{same, "apply=1 defaults=1 pport=1 aport=1", "apply=1 defaults=1 pport=0 aport=1",
                       "apply=1 defaults=1 pport=1 aport=1", same};
    // An empty argument clears the field. Clearing it at the stored 22222 changes nothing. After
    // 30000 is typed, clearing keeps 30000 as the working port, so Apply stays on.
    QTest::newRow("cleared port field")
        << defaults << QStringList{"passivePort ", "passivePort 30000", "passivePort "}
        << QStringList{same, same, "apply=1 defaults=1 pport=1 aport=1", "apply=1 defaults=1 pport=1 aport=1"};
    // Switching active search off disables its port field. The state becomes "same" only after the
    // third switch is turned back on.
    QTest::newRow("other switches")
        << defaults << QStringList{"active", "dns", "resolve", "active", "dns", "resolve"}
        << QStringList{same,
                       "apply=1 defaults=1 pport=1 aport=0",
                       "apply=1 defaults=1 pport=1 aport=0",
                       "apply=1 defaults=1 pport=1 aport=0",
                       "apply=1 defaults=1 pport=1 aport=1",
                       "apply=1 defaults=1 pport=1 aport=1",
                       same};
    // The port of a search that is off counts for neither button.
    CMonitoringSettings activeOff;
    activeOff.EnableActiveSearch(false);
    activeOff.SetActiveSearchPort(6000);
    // Stored with active off, Defaults is on because of the switch alone. Turning it on brings in
    // port 6000, which differs from both references. Typing 5555 matches the defaults, and
    // switching off again matches the stored state with its port ignored.
    QTest::newRow("port of a search that is off")
        << activeOff << QStringList{"active", "activePort 5555", "active"}
        << QStringList{"apply=0 defaults=1 pport=1 aport=0", "apply=1 defaults=1 pport=1 aport=1",
                       "apply=1 defaults=0 pport=1 aport=1", "apply=0 defaults=1 pport=1 aport=0"};
    // Defaults is enabled only on the monitoring tab, even though the settings still differ from
    // the defaults on the other tab.
    QTest::newRow("defaults only on the monitoring tab")
        << OffDefaults() << QStringList{"tab 1", "tab 0"}
        << QStringList{"apply=0 defaults=1 pport=1 aport=1", "apply=0 defaults=0 pport=1 aport=1",
                       "apply=0 defaults=1 pport=1 aport=1"};
    CMonitoringSettings many = OffDefaults();
    many.EnableActiveSearch(false);
    many.EnableDnsResolve(false);
    many.SetSearchInterval(600);
    // Pressing Defaults switches active search back on, so its port field is enabled. It changes
    // the working state, so Apply turns on, and switching tabs afterwards changes nothing.
    QTest::newRow("defaults pressed")
        << many << QStringList{"defaults", "tab 1", "tab 0"}
        << QStringList{"apply=0 defaults=1 pport=1 aport=0", "apply=1 defaults=0 pport=1 aport=1",
                       "apply=1 defaults=0 pport=1 aport=1", "apply=1 defaults=0 pport=1 aport=1"};
    // After the first Apply the switched-off state is the reference, so Apply turns off while
    // Defaults stays on. Switching back on then differs from that reference but matches the
    // defaults.
    QTest::newRow("apply makes a new reference")
        << defaults << QStringList{"passive", "apply", "passive", "apply"}
        << QStringList{same, "apply=1 defaults=1 pport=0 aport=1", "apply=0 defaults=1 pport=0 aport=1",
                       "apply=1 defaults=0 pport=1 aport=1", same};
}

void TestSettingsWindow::buttonStates()
{
    QFETCH(CMonitoringSettings, stored);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    QStringList seen;
    // The stored settings come with an empty pinned list, so only the monitoring tab affects the
    // buttons.
    RunShown(CSettings(stored, {}), false, [&](Form& form) {
        seen.append(form.State());
        for (const QString& step : steps) {
            // A step splits at its first space into an action word and an argument. "passivePort "
            // gives an empty argument, which TypePort turns into a cleared field.
            const QString action = step.section(QLatin1Char(' '), 0, 0);
            const QString argument = step.section(QLatin1Char(' '), 1);
            if (action == QLatin1String("passive"))
                form.passive->click();
            else if (action == QLatin1String("active"))
                form.active->click();
            else if (action == QLatin1String("dns"))
                form.dns->click();
            else if (action == QLatin1String("resolve"))
                form.resolve->click();
            else if (action == QLatin1String("passivePort"))
                Form::TypePort(form.passivePort, argument);
            else if (action == QLatin1String("activePort"))
                Form::TypePort(form.activePort, argument);
            else if (action == QLatin1String("tab"))
                form.tabs->setCurrentIndex(argument.toInt());
            else if (action == QLatin1String("defaults"))
                QTest::mouseClick(form.defaults, Qt::LeftButton);
            else if (action == QLatin1String("apply"))
                QTest::mouseClick(form.apply, Qt::LeftButton);
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            // One state is recorded when the form is shown and one after each step, so expected
            // has one entry more than steps.
            seen.append(form.State());
        }
    });
    QCOMPARE(seen, expected);
}

void TestSettingsWindow::clearedPortKeepsWorkingPort()
{
    RunShown(CSettings(), false, [this](Form& form) {
        // Typing 6000 and then clearing the field leaves 6000 as the working port instead of
        // dropping back to the stored one.
        Form::TypePort(form.activePort, QStringLiteral("6000"));
        Form::TypePort(form.activePort, QString());
        QCOMPARE(m_window->GetMonitoringSettingsFromUi().GetActiveSearchPort(), static_cast<unsigned short>(6000));
        // A text that is no number leaves the working port as it is, whoever sets it.
        QVERIFY(QMetaObject::invokeMethod(m_window.get(), "OnActivePortChanged", Q_ARG(QString, QStringLiteral("x1"))));
        // 70000 is above 65535, the highest port the field accepts, and is ignored like "x1". Both
        // calls go by slot name, so OnActivePortChanged must stay invokable.
        QVERIFY(QMetaObject::invokeMethod(m_window.get(), "OnActivePortChanged", Q_ARG(QString, QStringLiteral("70000"))));
        QCOMPARE(m_window->GetMonitoringSettingsFromUi().GetActiveSearchPort(), static_cast<unsigned short>(6000));
        // Apply stays enabled because the working port of 6000 still differs from the stored
        // default.
        QVERIFY(form.apply->isEnabled());
    });
}

void TestSettingsWindow::defaultsResetAllButPinned()
{
    CMonitoringSettings stored = OffDefaults();
    stored.EnableDnsSearch(false);
    stored.SetActiveSearchPort(6000);
    stored.SetSearchInterval(600);
    stored.SetSendRecvTimeout(5);
    // A pinned record is written as address, port and display name, each followed by a comma, as
    // the table rows in pinnedTable show.
    const std::vector<CBoundAgentRecord> pinned = PinnedRecords({"alpha,5555,Main,"});
    RunShown(CSettings(stored, pinned), false, [this](Form& form) {
        QTest::mouseClick(form.defaults, Qt::LeftButton);
        QVERIFY(form.passive->isChecked() && form.active->isChecked() && form.dns->isChecked()
                && form.resolve->isChecked());
        // 22222 and 5555 are the default ports the tests expect; they replace the stored 30000 and
        // 6000.
        QCOMPARE(form.passivePort->value(), 22222);
        QCOMPARE(form.activePort->value(), 5555);
        const CMonitoringSettings& working = m_window->GetMonitoringSettingsFromUi();
        // The interval and time-out have no field on the form but are reset too, from 600 and 5 to
        // 10.
        QCOMPARE(working.GetSearchInterval(), 10u);
        QCOMPARE(working.GetSendRecvTimeout(), 10u);
        // Defaults leaves the pinned list and its table row as they were.
        QCOMPARE(PinnedTexts(m_window->GetAgentsFromUi()), QStringList{"alpha,5555,Main,"});
        QCOMPARE(form.table->rowCount(), 1);
    });
}

void TestSettingsWindow::closeQuestion_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("close");
    // Three ways of closing, each with a Yes and a No answer, give six rows.
    for (const char* how : {"cancel", "escape", "close button"}) {
        QTest::addRow("%s, yes", how) << how << true;
        QTest::addRow("%s, no", how) << how << false;
    }
}

void TestSettingsWindow::closeQuestion()
{
    QFETCH(QString, how);
    QFETCH(bool, close);

    // Cancel button, Escape key, or close(), the path taken by the title-bar close button.
    const auto closeBy = [how](Form& form) {
        if (how == QLatin1String("cancel"))
            QTest::mouseClick(form.cancel, Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(form.cancel->window(), Qt::Key_Escape);
        else
            form.cancel->window()->close();
    };

    // Unchanged: no question.
    bool closed = false;
    int result = RunShown(CSettings(), false, [&](Form& form) {
        closeBy(form);
        closed = !form.cancel->window()->isVisible();
    });
    QVERIFY(closed);
    QCOMPARE(result, int(QDialog::Rejected));
    // Only the settings window itself went through the answerer, so no question was asked.
    QCOMPARE(m_boxes->Count(), 1); // the dialog itself
    // Clearing makes the next count start from zero for the second showing.
    m_boxes->Clear();

    bool openAfter = false;
    bool keptChange = false;
    result = RunShown(CSettings(), false, [&](Form& form) {
        form.passive->click();
        // The answer is set before closing because the question is modal and opens inside closeBy.
        m_boxes->Answer(close ? QMessageBox::Yes : QMessageBox::No);
        closeBy(form);
        openAfter = form.cancel->window()->isVisible();
        // With No, the dialog stays open with passive search still off and Apply still on.
        // RunShown's fallback then rejects it.
        keptChange = !form.passive->isChecked() && form.apply->isEnabled();
    });
    // The settings window and then the question at index 1.
    QCOMPARE(m_boxes->Count(), 2);
    const ModalBoxAnswerer::Box question = m_boxes->Boxes().at(1);
    QCOMPARE(question.title, kAppName);
    QCOMPARE(question.text, kCloseQuestion);
    QCOMPARE(question.icon, QMessageBox::Question);
    QCOMPARE(question.buttons.size(), 2);
    QVERIFY(question.buttons.contains(QStringLiteral("Да")));
    QVERIFY(question.buttons.contains(QStringLiteral("Нет")));
    QCOMPARE(openAfter, !close);
    // Rejected in both cases: Yes closes the dialog through the question, and No leaves it to
    // RunShown's done(Rejected).
    QCOMPARE(result, int(QDialog::Rejected));
    if (!close)
        QVERIFY(keptChange);
    // Closing never applies, whatever the answer.
    QCOMPARE(m_applied, 0);

    // The next showing starts from the stored settings again.
    bool fresh = false;
    // A new showing loads the given settings again, so the change that was never applied is gone.
    RunShown(CSettings(), false, [&](Form& form) {
        fresh = form.passive->isChecked() && form.passivePort->isEnabled() && !form.apply->isEnabled();
    });
    QVERIFY(fresh);
}

void TestSettingsWindow::applyAndOk()
{
    // Apply keeps the dialog open; Cancel after it asks nothing.
    bool openAfterApply = false;
    int result = RunShown(CSettings(), false, [&](Form& form) {
        form.dns->click();
        QTest::mouseClick(form.apply, Qt::LeftButton);
        // Apply turns itself off here because the ApplyPressed handler from init has made the
        // working state current.
        openAfterApply = form.apply->window()->isVisible() && !form.apply->isEnabled();
        QTest::mouseClick(form.cancel, Qt::LeftButton);
    });
    QVERIFY(openAfterApply);
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(m_applied, 1);
    QCOMPARE(m_boxes->Count(), 1);
    // The applied DNS switch stays in the window's settings after the later Cancel.
    QVERIFY(!m_window->GetSettings().GetMonitoringSettings().IsDnsSearchEnabled());

    // OK without changes closes without applying; OK with a change applies once and closes.
    result = RunShown(CSettings(), false, [](Form& form) { QTest::mouseClick(form.ok, Qt::LeftButton); });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(m_applied, 1);
    result = RunShown(CSettings(), false, [](Form& form) {
        form.resolve->click();
        QTest::mouseClick(form.ok, Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    // OK with a change emits ApplyPressed once before closing.
    QCOMPARE(m_applied, 2);
    QVERIFY(!m_window->GetSettings().GetMonitoringSettings().IsDnsResolveEnabled());
    // m_boxes was not cleared, so the count covers all three showings, and none of them added a
    // question.
    QCOMPARE(m_boxes->Count(), 3); // the three showings, no question
}

void TestSettingsWindow::showModalTab_data()
{
    QTest::addColumn<bool>("startWithBound");
    QTest::newRow("monitoring tab") << false;
    QTest::newRow("pinned-Managers tab") << true;
}

void TestSettingsWindow::showModalTab()
{
    QFETCH(bool, startWithBound);
    int tab = -1;
    bool defaultsFirst = false;
    bool defaultsOnMonitoring = false;
    // The earlier showing ended on the other tab.
    RunShown(CSettings(OffDefaults(), {}), !startWithBound, [](Form&) {});
    RunShown(CSettings(OffDefaults(), {}), startWithBound, [&](Form& form) {
        tab = form.tabs->currentIndex();
        defaultsFirst = form.defaults->isEnabled();
        form.tabs->setCurrentIndex(0);
        defaultsOnMonitoring = form.defaults->isEnabled();
    });
    QCOMPARE(tab, startWithBound ? 1 : 0);
    // On the pinned tab, Defaults is off even though OffDefaults differs from the defaults; it
    // turns on once the monitoring tab is current.
    QCOMPARE(defaultsFirst, !startWithBound);
    QVERIFY(defaultsOnMonitoring);
}

void TestSettingsWindow::pinnedTable()
{
    const std::vector<CBoundAgentRecord> pinned = PinnedRecords({"alpha,5555,Main,", "192.168.0.7,6000,,", "склад,7000,Склад,"});
    RunShown(CSettings(CMonitoringSettings(), pinned), true, [](Form& form) {
        QCOMPARE(form.table->rowCount(), 3);
        QCOMPARE(form.Row(0), (QStringList{"Main", "alpha", "5555"}));
        // A record with an empty display name shows its address in the name column.
        QCOMPARE(form.Row(1), (QStringList{"192.168.0.7", "192.168.0.7", "6000"}));
        QCOMPARE(form.Row(2), (QStringList{"Склад", "склад", "7000"}));
        QVERIFY(form.add->isEnabled());
        QVERIFY(!form.edit->isEnabled());
        QVERIFY(!form.remove->isEnabled());
        form.table->selectRow(1);
        QCOMPARE(form.SelectedRow(), 1);
        QVERIFY(form.edit->isEnabled());
        QVERIFY(form.remove->isEnabled());
        // Selecting a row enables Edit and Delete but is no change, so Apply stays off.
        QVERIFY(!form.apply->isEnabled());
    });
}

void TestSettingsWindow::addThroughDialog()
{
    const std::vector<CBoundAgentRecord> pinned = PinnedRecords({"alpha,5555,Main,"});
    bool added = false;
    RunShown(CSettings(CMonitoringSettings(), pinned), true, [&](Form& form) {
        // Replaces the handler for the pinned-Manager dialog that Add opens inside this modal
        // loop.
        m_boxes->OnDialog([](QDialog* dialog) {
            AnswerBoundAgentWindow(dialog, QStringLiteral(" Склад "), QStringLiteral("beta"), 6000, true);
        });
        QTest::mouseClick(form.add, Qt::LeftButton);
        QCOMPARE(form.table->rowCount(), 2);
        // The padded name " Склад " shows without its surrounding spaces, and the new record goes
        // to the end of the list.
        QCOMPARE(form.Row(1), (QStringList{"Склад", "beta", "6000"}));
        // The added row is selected, which also enables Edit.
        QCOMPARE(form.SelectedRow(), 1);
        QVERIFY(form.apply->isEnabled());
        QVERIFY(form.edit->isEnabled());
        added = true;
    });
    QVERIFY(added);
    // The settings window and the pinned-Manager dialog; no warning was shown.
    QCOMPARE(m_boxes->Count(), 2);
    QCOMPARE(m_boxes->Boxes().at(1).objectName, QStringLiteral("BoundAgentWindow"));
    // The added record is stored at the end of the list, with its name trimmed.
    QCOMPARE(PinnedTexts(m_window->GetAgentsFromUi()), (QStringList{"alpha,5555,Main,", "beta,6000,Склад,"}));
}

void TestSettingsWindow::addRefusedThenCancelled()
{
    const std::vector<CBoundAgentRecord> pinned = PinnedRecords({"alpha,5555,Main,"});
    RunShown(CSettings(CMonitoringSettings(), pinned), true, [this](Form& form) {
        m_boxes->OnDialog([](QDialog* dialog) {
            // The name is taken: warned, then given up.
            AnswerBoundAgentWindow(dialog, QStringLiteral("main"), QStringLiteral("beta"), 6000, true);
            // After the warning the pinned-Manager dialog is still open, so its own Cancel is
            // pressed to give up.
            QTest::mouseClick(Child<QPushButton>(*dialog, "m_cancelButton"), Qt::LeftButton);
        });
        QTest::mouseClick(form.add, Qt::LeftButton);
        QCOMPARE(form.table->rowCount(), 1);
        QVERIFY(!form.apply->isEnabled());
    });
    // The settings window, the pinned-Manager dialog and the warning at index 2.
    QCOMPARE(m_boxes->Count(), 3);
    QCOMPARE(m_boxes->Boxes().at(2).text, QStringLiteral("Закреплённый Менеджер с такими именем уже есть в списке."));
    QCOMPARE(PinnedTexts(m_window->GetAgentsFromUi()), QStringList{"alpha,5555,Main,"});
}

void TestSettingsWindow::editThroughDialog()
{
    const std::vector<CBoundAgentRecord> pinned = PinnedRecords({"alpha,5555,Main,", "beta,6000,,", "gamma,7000,West,"});
    QStringList shownInDialog;
    RunShown(CSettings(CMonitoringSettings(), pinned), true, [&](Form& form) {
        form.table->selectRow(1);
        m_boxes->OnDialog([&](QDialog* dialog) {
            // The fields are read before they are filled, to check what the dialog was opened
            // with.
            shownInDialog = QStringList{Child<QLineEdit>(*dialog, "m_visibleNameLine")->text(),
                                        Child<QLineEdit>(*dialog, "m_addressLine")->text(),
                                        Child<QSpinBox>(*dialog, "m_portSpinBox")->text()};
            // The record itself is not among the others: its own address is no conflict.
            AnswerBoundAgentWindow(dialog, QStringLiteral("Склад"), QStringLiteral("beta"), 6000, true);
        });
        QTest::mouseClick(form.edit, Qt::LeftButton);
        QCOMPARE(form.table->rowCount(), 3);
        QCOMPARE(form.Row(1), (QStringList{"Склад", "beta", "6000"}));
        QCOMPARE(form.SelectedRow(), 1);
        QVERIFY(form.apply->isEnabled());
    });
    // The record "beta" has no display name, so the dialog offers its address as the name.
    QCOMPARE(shownInDialog, (QStringList{"beta", "beta", "6000"}));
    QCOMPARE(m_boxes->Count(), 2); // no warning
    QCOMPARE(PinnedTexts(m_window->GetAgentsFromUi()),
             (QStringList{"alpha,5555,Main,", "beta,6000,Склад,", "gamma,7000,West,"}));
}

void TestSettingsWindow::editCancelledLeavesList()
{
    const QStringList texts = {"alpha,5555,Main,", "beta,6000,,", "gamma,7000,West,"};
    RunShown(CSettings(CMonitoringSettings(), PinnedRecords(texts)), true, [this](Form& form) {
        form.table->selectRow(0);
        m_boxes->OnDialog([](QDialog* dialog) {
            // Passing false presses the button that discards the input, so nothing may change and
            // the row stays selected.
            AnswerBoundAgentWindow(dialog, QStringLiteral("Other"), QStringLiteral("delta"), 8000, false);
        });
        QTest::mouseClick(form.edit, Qt::LeftButton);
        QCOMPARE(form.Row(0), (QStringList{"Main", "alpha", "5555"}));
        QCOMPARE(form.table->rowCount(), 3);
        QCOMPARE(form.SelectedRow(), 0);
        QVERIFY(!form.apply->isEnabled());
    });
    QCOMPARE(PinnedTexts(m_window->GetAgentsFromUi()), texts);
}

void TestSettingsWindow::deleteAndAddIdentical()
{
    const std::vector<CBoundAgentRecord> pinned = PinnedRecords({"alpha,5555,Main,", "beta,6000,West,"});
    QStringList states;
    RunShown(CSettings(CMonitoringSettings(), pinned), true, [&](Form& form) {
        form.table->selectRow(0);
        QTest::mouseClick(form.remove, Qt::LeftButton);
        QCOMPARE(form.table->rowCount(), 1);
        QCOMPARE(form.Row(0), (QStringList{"West", "beta", "6000"}));
        // Nothing stays selected, so a second press cannot take the next record by surprise.
        QVERIFY(form.table->selectedItems().isEmpty());
        QVERIFY(!form.edit->isEnabled() && !form.remove->isEnabled());
        // Deleting a stored record is a change, so Apply turns on.
        states.append(form.State());

        // The same Manager back, at the end and with its name in other letter case.
        m_boxes->OnDialog([](QDialog* dialog) {
            AnswerBoundAgentWindow(dialog, QStringLiteral("MAIN"), QStringLiteral("alpha"), 5555, true);
        });
        QTest::mouseClick(form.add, Qt::LeftButton);
        states.append(form.State());
    });
    // Apply turns off again after the same Manager is added back at the end with "MAIN", although
    // the order and the name's letter case differ. These differences do not count as a change.
    QCOMPARE(states, (QStringList{"apply=1 defaults=0 pport=1 aport=1", "apply=0 defaults=0 pport=1 aport=1"}));
    // The list keeps the new order and the name as it was typed.
    QCOMPARE(PinnedTexts(m_window->GetAgentsFromUi()), (QStringList{"beta,6000,West,", "alpha,5555,MAIN,"}));
}

void TestSettingsWindow::hostLetterCaseIsNoChange()
{
    const std::vector<CBoundAgentRecord> pinned = PinnedRecords({"alpha,5555,Main,"});
    QStringList states;
    RunShown(CSettings(CMonitoringSettings(), pinned), true, [&](Form& form) {
        for (const QString& host : {QStringLiteral("ALPHA"), QStringLiteral("alpha2")}) {
            // The row is selected again before each edit so that Edit is enabled.
            form.table->selectRow(0);
            m_boxes->OnDialog([host](QDialog* dialog) {
                AnswerBoundAgentWindow(dialog, QStringLiteral("Main"), host, 5555, true);
            });
            QTest::mouseClick(form.edit, Qt::LeftButton);
            states.append(form.Row(0).join(QLatin1Char(' ')) + QStringLiteral(": ") + form.State());
        }
    });
    // "ALPHA" is shown as typed but, since it differs only in letter case, it is not a change;
    // "alpha2" is a different host and enables Apply.
    QCOMPARE(states, (QStringList{"Main ALPHA 5555: apply=0 defaults=0 pport=1 aport=1",
                                  "Main alpha2 5555: apply=1 defaults=0 pport=1 aport=1"}));
}

// QTEST_MAIN creates the application and runs the private slots in order. The moc include is
// needed because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
