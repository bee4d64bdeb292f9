#include "tests/support/gui/ModalBoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QTest>

namespace test_support {

namespace {

constexpr int kPollMs = 5;

} // namespace

ModalBoxAnswerer::ModalBoxAnswerer(QMessageBox::StandardButton defaultAnswer)
    : m_defaultAnswer(defaultAnswer)
{
    m_timer.setInterval(kPollMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
    m_timer.start();
}

ModalBoxAnswerer::~ModalBoxAnswerer() = default;

void ModalBoxAnswerer::Answer(QMessageBox::StandardButton button)
{
    m_answers.push(button);
}

void ModalBoxAnswerer::OnDialog(std::function<void(QDialog*)> handler)
{
    m_dialogHandlers.push(std::move(handler));
}

void ModalBoxAnswerer::LookAtBox(std::function<void(QMessageBox*)> look)
{
    m_boxLookers.push(std::move(look));
}

void ModalBoxAnswerer::OnMenu(std::function<void(QMenu*)> handler)
{
    m_menuHandlers.push(std::move(handler));
}

void ModalBoxAnswerer::ChooseMenuEntry(const QString& text)
{
    OnMenu([text](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator() && action->text() == text) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        menu->close();
    });
}

bool ModalBoxAnswerer::WaitForCount(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_boxes.size() < count && !deadline.hasExpired())
        QTest::qWait(kPollMs);
    return m_boxes.size() >= count;
}

template <typename Window>
void ModalBoxAnswerer::HandOver(Window* window, std::function<void(Window*)> handler)
{
    // The handler runs outside this timer's own call: a timer does not fire again while its
    // slot runs, and a handler that presses OK may open a box that must still be answered.
    m_busyWith.append(window);
    QPointer<Window> target(window);
    QTimer::singleShot(0, this, [this, window, target, handler = std::move(handler)] {
        if (target)
            handler(target.data());
        // A window the handler left open goes to the next handler.
        m_busyWith.removeOne(window);
    });
}

bool ModalBoxAnswerer::PollMenu()
{
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu)
        return false;
    if (m_busyWith.contains(menu) || !menu->isVisible())
        return true;
    Box box;
    box.className = QString::fromLatin1(menu->metaObject()->className());
    box.objectName = menu->objectName();
    box.title = menu->title();
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            box.buttons.append(action->text());
    }
    m_boxes.append(box);
    if (m_menuHandlers.empty()) {
        menu->close();
        return true;
    }
    auto handler = std::move(m_menuHandlers.front());
    m_menuHandlers.pop();
    HandOver(menu, std::move(handler));
    return true;
}

void ModalBoxAnswerer::Poll()
{
    // A popup menu stands above any modal window it was opened from.
    if (PollMenu())
        return;
    QWidget* modal = QApplication::activeModalWidget();
    // A dialog's handler may itself open boxes and dialogs; those are answered while it runs,
    // the dialog itself only once, also while a dialog it opened is being handled.
    if (!modal || m_busyWith.contains(modal) || !modal->isVisible())
        return;

    Box box;
    box.className = QString::fromLatin1(modal->metaObject()->className());
    box.objectName = modal->objectName();
    box.title = modal->windowTitle();

    if (auto* messageBox = qobject_cast<QMessageBox*>(modal)) {
        box.text = messageBox->text();
        box.icon = messageBox->icon();
        for (QAbstractButton* button : messageBox->buttons())
            box.buttons.append(button->text());
        if (!m_boxLookers.empty()) {
            auto look = std::move(m_boxLookers.front());
            m_boxLookers.pop();
            look(messageBox);
        }
        QMessageBox::StandardButton answer = m_defaultAnswer;
        if (!m_answers.empty()) {
            answer = m_answers.front();
            m_answers.pop();
        }
        box.answer = answer;
        m_boxes.append(box);
        if (QAbstractButton* button = messageBox->button(answer))
            button->click();
        else
            messageBox->done(answer);
        return;
    }

    m_boxes.append(box);
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (m_dialogHandlers.empty() || !dialog) {
        if (dialog)
            dialog->reject();
        else
            modal->close();
        return;
    }
    auto handler = std::move(m_dialogHandlers.front());
    m_dialogHandlers.pop();
    HandOver(dialog, std::move(handler));
}

} // namespace test_support
