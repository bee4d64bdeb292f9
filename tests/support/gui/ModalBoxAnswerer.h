#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>
#include <queue>

class QDialog;
class QMenu;

namespace test_support {

// Answers the modal windows a widget test opens, so that exec() returns without a user.
// While it lives it looks at QApplication::activeModalWidget() every few milliseconds, also from
// inside the nested event loop of a box or dialog:
// - a QMessageBox is recorded (title, text, icon, buttons) and answered with the next queued
//   button, or with the default answer when none is queued;
// - any other modal dialog is handed to the next queued dialog handler, which must close it
//   (accept, reject, or press its buttons); without a handler it is recorded and rejected;
// - a popup menu (a context menu run with exec()) is recorded (its entries as buttons) and
//   handed to the next queued menu handler; popups are left alone while none is queued.
//
//     ModalBoxAnswerer boxes;
//     boxes.Answer(QMessageBox::No);
//     dialog.reject();                      // opens the question, answered "No"
//     QCOMPARE(boxes.Count(), 1);
//     QCOMPARE(boxes.Last().text, "...");
class ModalBoxAnswerer : public QObject
{
public:
    struct Box
    {
        QString className;   // "QMessageBox", or the dialog's class
        QString objectName;
        QString title;
        QString text;        // a message box's text; empty for other dialogs
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons; // a message box's button texts, or a menu's entries, in order
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
    };

    explicit ModalBoxAnswerer(QMessageBox::StandardButton defaultAnswer = QMessageBox::Ok);
    ~ModalBoxAnswerer() override;

    // The button for the next message box that is not answered yet.
    void Answer(QMessageBox::StandardButton button);
    // Handles the next modal dialog that is not a message box.
    void OnDialog(std::function<void(QDialog*)> handler);
    // Handles the next popup menu; the handler must close it (choose an entry or close()).
    void OnMenu(std::function<void(QMenu*)> handler);
    // Chooses the entry with this text in the next popup menu, as a user would with the
    // keyboard; closes the menu without a choice when it has no such entry.
    void ChooseMenuEntry(const QString& text);

    int Count() const { return m_boxes.size(); }
    const QVector<Box>& Boxes() const { return m_boxes; }
    Box Last() const { return m_boxes.isEmpty() ? Box{} : m_boxes.last(); }
    // Waits in the event loop until at least count windows were answered; false on time-out.
    bool WaitForCount(int count, int timeoutMs = 5000);
    void Clear() { m_boxes.clear(); }

private:
    void Poll();
    bool PollMenu();
    // Runs a handler for target from the event loop, unless target is gone by then.
    void RunLater(QWidget* target, std::function<void()> handler);

    QTimer m_timer;
    QMessageBox::StandardButton m_defaultAnswer;
    std::queue<QMessageBox::StandardButton> m_answers;
    std::queue<std::function<void(QDialog*)>> m_dialogHandlers;
    std::queue<std::function<void(QMenu*)>> m_menuHandlers;
    QVector<Box> m_boxes;
    QWidget* m_busyWith = nullptr; // the dialog or menu a handler is working on
};

} // namespace test_support
