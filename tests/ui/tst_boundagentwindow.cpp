/*
 * Tests the dialog that edits one pinned Manager record: its widget texts, its fixed layout, how
 * SetAgent fills the fields and what GetAgent reports, and when the OK button accepts or refuses
 * input. Each test builds a BoundAgentWindow over a list of other pinned records, which
 * PinnedRecords makes from their text form, and may load the record being edited with SetAgent.
 * The test then types through the Form view of the widgets while ModalBoxAnswerer records any
 * modal boxes. Tests that call exec() do their typing and clicking inside the answerer's OnDialog
 * callback, because exec blocks until the dialog closes. A refused OK must leave the dialog open
 * and GetAgent unchanged; an accepted one hides the dialog with the result Accepted.
 */
#include "tests/support/PinnedRecords.h"
#include "tests/support/gui/BoundAgentForm.h"
#include "tests/support/gui/FormQueries.h"
#include "tests/support/gui/ModalBoxAnswerer.h"
#include "ui/BoundAgentWindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using test_support::Child;
using test_support::ModalBoxAnswerer;
using test_support::PinnedRecords;

namespace {

// Set as the application name in initTestCase; acceptance expects every warning box to carry it as
// its title.
const QString kAppName = QStringLiteral("Монитор защиты Вантрел II");

// The exact warning texts. acceptance compares each of them with the box's text, so a change of
// wording in the dialog must be made here as well.
const QString kBadAddress = QStringLiteral("Некорректный адрес Менеджера.");
const QString kComma = QStringLiteral("Отображаемое имя не должно содержать запятых.");
const QString kNameTaken = QStringLiteral("Закреплённый Менеджер с такими именем уже есть в списке.");
const QString kAddressTaken = QStringLiteral("Закреплённый Менеджер с таким адресом уже есть в списке.");

// The user's view of the form.
using Form = test_support::BoundAgentForm;

} // namespace

// A slot with a _data twin runs once for each row of that table, and QFETCH reads the row's
// columns.
class TestBoundAgentWindow : public QObject
{
    Q_OBJECT

private slots:
    // Runs before any window is built, so the warning boxes the tests open already have this
    // title.
    void initTestCase() { QCoreApplication::setApplicationName(kAppName); }

    void formTexts_data();
    void formTexts();
    void formLayout();
    void newAndEditedFields();
    void acceptance_data();
    void acceptance();
    void commaInUnchangedEditIsRefused();
    void modalRunRetriesAfterWarning();
    void closingKeepsRecord_data();
    void closingKeepsRecord();
};

// Each row names a child widget by object name and gives its expected text and tool tip. A label
// shares the tool tip of the field beside it.
void TestBoundAgentWindow::formTexts_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");

    const QString nameTip = QStringLiteral(
        "Имя закреплённого Менеджера, которое будет отображаться в списке. Поле можно оставить пустым, "
        "тогда имя будет назначено автоматически. Имена Менеджеров в списке должны быть уникальными.");
    const QString addressTip = QStringLiteral(
        "Доменное имя/IP-адрес закреплённого Менеджера. Обязательное поле. В списке не должно быть "
        "двух закреплённых Менеджеров с одинаковыми адресами.");
    const QString portTip = QStringLiteral(
        "Порт закреплённого Менеджера. Обязательное поле. В списке не должно быть двух закреплённых "
        "Менеджеров с одинаковыми адресами.");
    QTest::newRow("name label") << "label_3" << "Отображаемое имя:" << nameTip;
    QTest::newRow("name field") << "m_visibleNameLine" << "" << nameTip;
    QTest::newRow("address label") << "label_2" << "Имя или IP-адрес:" << addressTip;
    QTest::newRow("address field") << "m_addressLine" << "" << addressTip;
    QTest::newRow("port label") << "label" << "Порт обслуживания:" << portTip;
    // The spin box's text property shows the default port, 5555.
    QTest::newRow("port field") << "m_portSpinBox" << "5555" << portTip;
    // "Ок" begins with the Cyrillic letter О.
    QTest::newRow("ok") << "m_okButton" << "\u041e\u043a" << "Применить изменения и закрыть диалог.";
    QTest::newRow("cancel") << "m_cancelButton" << "Отмена" << "Закрыть диалог без применения изменений.";
}

void TestBoundAgentWindow::formTexts()
{
    QFETCH(QString, object);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);

    const std::vector<CBoundAgentRecord> none;
    BoundAgentWindow window(none, nullptr);
    // findChild looks the widget up by object name, so a renamed widget fails the QVERIFY before
    // any text is compared.
    auto* widget = window.findChild<QWidget*>(object);
    QVERIFY(widget);
    // Labels, line edits, the spin box and buttons all have a text property, so one lookup by name
    // serves every row.
    QCOMPARE(widget->property("text").toString(), text);
    QCOMPARE(widget->toolTip(), toolTip);
}

void TestBoundAgentWindow::formLayout()
{
    const std::vector<CBoundAgentRecord> none;
    BoundAgentWindow window(none, nullptr);
    QCOMPARE(window.objectName(), QStringLiteral("BoundAgentWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Свойства Менеджера"));
    QVERIFY(window.isModal());
    // Size, minimum and maximum are equal, which pins the dialog at 320x150.
    QCOMPARE(window.size(), QSize(320, 150));
    QCOMPARE(window.minimumSize(), QSize(320, 150));
    QCOMPARE(window.maximumSize(), QSize(320, 150));
    QVERIFY(test_support::HasTitleAndCloseOnly(window.windowFlags()));

    const Form form(window);
    // The form's widget pointers are used just below, so its completeness is checked first.
    QVERIFY(form.IsComplete());
    QCOMPARE(form.port->minimum(), 1);
    QCOMPARE(form.port->maximum(), 65535);
    QCOMPARE(form.port->buttonSymbols(), QAbstractSpinBox::NoButtons);
    // 32767 is QLineEdit's default length limit. With the null validators this shows that typing
    // is unrestricted and every check waits for OK.
    QCOMPARE(form.name->maxLength(), 32767);
    QVERIFY(!form.name->validator());
    QVERIFY(!form.address->validator());

    // Tab order: name, address, port, OK, Cancel.
    const QStringList order = {"m_visibleNameLine", "m_addressLine", "m_portSpinBox", "m_okButton",
                               "m_cancelButton"};
    QCOMPARE(test_support::FocusOrder(window, order), order);
}

void TestBoundAgentWindow::newAndEditedFields()
{
    const std::vector<CBoundAgentRecord> none;
    BoundAgentWindow window(none, nullptr);
    Form form(window);
    QVERIFY(form.IsComplete());
    QVERIFY(form.name->text().isEmpty());
    QVERIFY(form.address->text().isEmpty());
    QCOMPARE(form.port->value(), 5555);
    // A new dialog reports an empty host, port 0 and an empty name, even though the port field
    // shows 5555. GetAgent does not reflect that field here.
    QCOMPARE(window.GetAgent().ToString(), QStringLiteral(",0,,"));

    // A record without a display name shows its host as the name.
    window.SetAgent(CBoundAgentRecord(QStringLiteral("alpha"), 6000, QString()));
    QCOMPARE(form.name->text(), QStringLiteral("alpha"));
    QCOMPARE(form.address->text(), QStringLiteral("alpha"));
    QCOMPARE(form.port->value(), 6000);

    // Port 0 leaves the port field as it was.
    window.SetAgent(CBoundAgentRecord(QStringLiteral("beta"), 0, QStringLiteral("Склад")));
    QCOMPARE(form.name->text(), QStringLiteral("Склад"));
    QCOMPARE(form.address->text(), QStringLiteral("beta"));
    QCOMPARE(form.port->value(), 6000);
    // The port stays 0 in GetAgent while the field still shows 6000.
    QCOMPARE(window.GetAgent().ToString(), QStringLiteral("beta,0,Склад,"));
}

// Each row gives the other pinned records in text form (host,port,name,), the record being edited,
// the typed name, address and port, then either a warning or the record expected on acceptance.
void TestBoundAgentWindow::acceptance_data()
{
    QTest::addColumn<QStringList>("others");
    QTest::addColumn<QString>("edited"); // the record being edited in its text form; empty: a new one
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("warning"); // empty: accepted
    QTest::addColumn<QString>("stored");  // the accepted record in its text form

    const QStringList none;
    const QStringList mainAlpha = {"alpha,5555,Main,"};

    QTest::newRow("empty address") << none << "" << "" << "" << 5555 << kBadAddress << "";
    QTest::newRow("blank address") << none << "" << "Main" << "   " << 5555 << kBadAddress << "";
    QTest::newRow("one-letter address") << none << "" << "" << "a" << 5555 << kBadAddress << "";
    QTest::newRow("address with underscore") << none << "" << "" << "a_b" << 5555 << kBadAddress << "";
    // The address is checked before the comma, so this name with a comma still gets the address
    // warning.
    QTest::newRow("bad address before comma") << none << "" << "Main, West" << "-ab" << 5555 << kBadAddress << "";

    QTest::newRow("comma in name") << none << "" << "Main, West" << "alpha" << 5555 << kComma << "";
    // Trimming " Main, " leaves "Main,", and the comma still counts.
    QTest::newRow("comma left by trimming") << none << "" << " Main, " << "alpha" << 5555 << kComma << "";
    // Cut at the comma, the name would clash with the listed Main after the next start.
    QTest::newRow("comma before name conflict")
        << QStringList{"beta,6000,Main,"} << "" << "Main,West" << "alpha" << 5555 << kComma << "";

    // Both fields are trimmed before storing: "  Main  " and "\talpha " become "alpha,5555,Main,".
    QTest::newRow("trimmed and accepted")
        << none << "" << "  Main  " << "\talpha " << 5555 << "" << "alpha,5555,Main,";
    QTest::newRow("empty list, no name") << none << "" << "" << "192.168.0.1" << 6000 << "" << "192.168.0.1,6000,,";
    // Names are compared ignoring case, so MAIN clashes with the listed Main.
    QTest::newRow("name conflict ignoring case")
        << mainAlpha << "" << "MAIN" << "beta" << 6000 << kNameTaken << "";
    // A listed record with no name counts as named by its host. An empty name over host alpha
    // therefore clashes by name, although port 6000 keeps the address free.
    QTest::newRow("nameless entries with one host")
        << QStringList{"alpha,5555,,"} << "" << "" << "alpha" << 6000 << kNameTaken << "";
    // When both name and address clash, the name warning is the one shown.
    QTest::newRow("name and address conflict") << mainAlpha << "" << "main" << "ALPHA" << 5555 << kNameTaken << "";
    QTest::newRow("address conflict ignoring case")
        << mainAlpha << "" << "Other" << "ALPHA" << 5555 << kAddressTaken << "";
    // An address is host and port together, so the same host on another port is free.
    QTest::newRow("same host, other port") << mainAlpha << "" << "Other" << "alpha" << 6000 << "" << "alpha,6000,Other,";

    const QStringList conflicting = {"beta,6000,MAIN,", "gamma,7000,West,"};
    // An edit that changes nothing is accepted, even though "Main" clashes with the listed MAIN.
    QTest::newRow("unchanged edit despite a conflict")
        << conflicting << "alpha,5555,Main," << "Main" << "alpha" << 5555 << "" << "alpha,5555,Main,";
    // Changing only letter case still counts as unchanged, and the new case is stored.
    QTest::newRow("edit changing letter case only")
        << conflicting << "alpha,5555,Main," << "main" << "ALPHA" << 5555 << "" << "ALPHA,5555,main,";
    // SetAgent showed the host as the name, and accepting that stores "alpha" as the name.
    QTest::newRow("unchanged edit of a nameless record")
        << none << "alpha,5555,," << "alpha" << "alpha" << 5555 << "" << "alpha,5555,alpha,";
    // Once the edit changes something, the list checks apply again: "west" clashes with West.
    QTest::newRow("edit to a listed name")
        << conflicting << "alpha,5555,Main," << "west" << "alpha" << 5555 << kNameTaken << "";
    // Gamma:7000 matches the listed gamma:7000 ignoring case.
    QTest::newRow("edit to a listed address")
        << conflicting << "alpha,5555,Main," << "Склад" << "Gamma" << 7000 << kAddressTaken << "";
    QTest::newRow("edit to a free port")
        << conflicting << "alpha,5555,Main," << "Склад" << "gamma" << 7001 << "" << "gamma,7001,Склад,";
}

void TestBoundAgentWindow::acceptance()
{
    QFETCH(QStringList, others);
    QFETCH(QString, edited);
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, warning);
    QFETCH(QString, stored);

    const std::vector<CBoundAgentRecord> list = PinnedRecords(others);
    BoundAgentWindow window(list, nullptr);
    // SetAgent runs before `before` is taken, so a refused OK is compared with the loaded record,
    // not with an empty one.
    if (!edited.isEmpty())
        window.SetAgent(CBoundAgentRecord::FromString(edited));
    const QString before = window.GetAgent().ToString();
    window.show();
    // The dialog must be shown and exposed before the mouse click can reach its OK button.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    Form form(window);
    QVERIFY(form.IsComplete());
    form.Type(name, address, port);
    // Created before the click, so it sees any warning box the click opens.
    ModalBoxAnswerer boxes;
    QTest::mouseClick(form.ok, Qt::LeftButton);

    // An empty warning means the row expects acceptance with no box at all.
    if (warning.isEmpty()) {
        QCOMPARE(boxes.Count(), 0);
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QVERIFY(!window.isVisible());
        QCOMPARE(window.GetAgent().ToString(), stored);
        return;
    }
    QCOMPARE(boxes.Count(), 1);
    const ModalBoxAnswerer::Box box = boxes.Last();
    QCOMPARE(box.text, warning);
    QCOMPARE(box.title, kAppName);
    QCOMPARE(box.icon, QMessageBox::Warning);
    // A plain warning with a single button.
    QCOMPARE(box.buttons.size(), 1);
    // The form stays open as the user left it, and the record is untouched.
    QVERIFY(window.isVisible());
    // A dialog that has never been accepted reports QDialog's default result, Rejected.
    QCOMPARE(window.result(), int(QDialog::Rejected));
    QCOMPARE(form.name->text(), name);
    QCOMPARE(form.address->text(), address);
    QCOMPARE(window.GetAgent().ToString(), before);
}

void TestBoundAgentWindow::commaInUnchangedEditIsRefused()
{
    // A name with a comma never gets out of the dialog, not even as an edit that keeps the
    // Manager as it was.
    const std::vector<CBoundAgentRecord> none;
    BoundAgentWindow window(none, nullptr);
    window.SetAgent(CBoundAgentRecord(QStringLiteral("alpha"), 5555, QStringLiteral("Main, West")));
    window.show();
    ModalBoxAnswerer boxes;
    // A temporary Form is enough to reach the OK button. The name was set by SetAgent and not
    // typed, yet it is refused, unlike the unchanged edits in acceptance.
    QTest::mouseClick(Form(window).ok, Qt::LeftButton);
    QCOMPARE(boxes.Count(), 1);
    QCOMPARE(boxes.Last().text, kComma);
    QVERIFY(window.isVisible());
}

void TestBoundAgentWindow::modalRunRetriesAfterWarning()
{
    const std::vector<CBoundAgentRecord> list = PinnedRecords({"alpha,5555,Main,"});
    BoundAgentWindow window(list, nullptr);
    ModalBoxAnswerer boxes;
    // exec blocks, so the whole user session runs inside this callback under exec's own event
    // loop.
    boxes.OnDialog([](QDialog* dialog) {
        Form form(*dialog);
        form.Type(QStringLiteral("Склад"), QStringLiteral("alpha"), 5555);
        QTest::mouseClick(form.ok, Qt::LeftButton); // refused: the address is taken
        // Changing only the port frees the address, so the second click is accepted.
        form.port->setValue(5556);
        QTest::mouseClick(form.ok, Qt::LeftButton);
    });
    QCOMPARE(window.exec(), int(QDialog::Accepted));
    QCOMPARE(boxes.Count(), 2); // the dialog and its one warning
    QCOMPARE(boxes.Boxes().at(0).objectName, QStringLiteral("BoundAgentWindow"));
    QCOMPARE(boxes.Boxes().at(1).text, kAddressTaken);
    QCOMPARE(window.GetAgent().ToString(), QStringLiteral("alpha,5556,Склад,"));
}

// Cancel, Escape and the window's close button must each leave the record as it was, even after
// new values were typed.
void TestBoundAgentWindow::closingKeepsRecord_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("edited");
    QTest::newRow("cancel, new") << "cancel" << "";
    QTest::newRow("cancel, edit") << "cancel" << "alpha,5555,Main,";
    QTest::newRow("escape, edit") << "escape" << "alpha,5555,Main,";
    QTest::newRow("close button, edit") << "close" << "alpha,5555,Main,";
}

void TestBoundAgentWindow::closingKeepsRecord()
{
    QFETCH(QString, how);
    QFETCH(QString, edited);

    const std::vector<CBoundAgentRecord> none;
    BoundAgentWindow window(none, nullptr);
    if (!edited.isEmpty())
        window.SetAgent(CBoundAgentRecord::FromString(edited));
    const QString before = window.GetAgent().ToString();
    ModalBoxAnswerer boxes;
    boxes.OnDialog([how](QDialog* dialog) {
        Form form(*dialog);
        form.Type(QStringLiteral("Other"), QStringLiteral("beta"), 6000);
        if (how == QLatin1String("cancel"))
            QTest::mouseClick(form.cancel, Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->close();
    });
    QCOMPARE(window.exec(), int(QDialog::Rejected));
    // The only box seen is the dialog itself; closing it never raises a warning.
    QCOMPARE(boxes.Count(), 1);
    QCOMPARE(window.GetAgent().ToString(), before);
}

QTEST_MAIN(TestBoundAgentWindow)
#include "tst_boundagentwindow.moc"
