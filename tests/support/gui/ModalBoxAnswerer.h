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
//   (accept, reject, or press its buttons); without a handler it is recorded and rejected.
//   A dialog that a handler opens (a dialog over a dialog) goes to the handler after it;
// - a popup menu run with exec() (a context menu) is recorded (title, action texts) and handed
//   to the next queued menu handler, which picks an action or closes it; without a handler it is
//   closed with no choice.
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
        QString className;   // "QMessageBox", "QMenu", or the dialog's class
        QString objectName;
        QString title;
        QString text;        // a message box's text; empty for other dialogs
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons; // a message box's button texts, or a menu's action texts, in order
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
    };

    explicit ModalBoxAnswerer(QMessageBox::StandardButton defaultAnswer = QMessageBox::Ok);
    ~ModalBoxAnswerer() override;

    // The button for the next message box that is not answered yet.
    void Answer(QMessageBox::StandardButton button);
    // Handles the next modal dialog that is not a message box.
    void OnDialog(std::function<void(QDialog*)> handler);
    // Runs with the next message box while it is shown, before it is answered (for a screenshot).
    void LookAtBox(std::function<void(QMessageBox*)> look);
    // Handles the next popup menu.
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
    template <typename Window>
    void HandOver(Window* window, std::function<void(Window*)> handler);

    QTimer m_timer;
    QMessageBox::StandardButton m_defaultAnswer;
    std::queue<QMessageBox::StandardButton> m_answers;
    std::queue<std::function<void(QDialog*)>> m_dialogHandlers;
    std::queue<std::function<void(QMessageBox*)>> m_boxLookers;
    std::queue<std::function<void(QMenu*)>> m_menuHandlers;
    QVector<Box> m_boxes;
    QList<QWidget*> m_busyWith; // the dialogs and menus whose handlers are running, outermost first
};

} // namespace test_support
