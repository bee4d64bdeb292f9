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

bool ModalBoxAnswerer::PollMenu()
{
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (m_menuHandlers.empty() || !menu || menu == m_busyWith || !menu->isVisible())
        return false;

    Box box;
    box.className = QString::fromLatin1(menu->metaObject()->className());
    box.objectName = menu->objectName();
    box.title = menu->title();
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            box.buttons.append(action->text());
    }
    m_boxes.append(box);

    auto handler = std::move(m_menuHandlers.front());
    m_menuHandlers.pop();
    RunLater(menu, [menu, handler = std::move(handler)] { handler(menu); });
    return true;
}

void ModalBoxAnswerer::Poll()
{
    if (PollMenu())
        return;
    QWidget* modal = QApplication::activeModalWidget();
    // A dialog's handler may itself open boxes; those are answered while it runs, the dialog
    // itself only once.
    if (!modal || modal == m_busyWith || !modal->isVisible())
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
    RunLater(dialog, [dialog, handler = std::move(handler)] { handler(dialog); });
}

void ModalBoxAnswerer::RunLater(QWidget* target, std::function<void()> handler)
{
    // The handler runs outside this timer's own call: a timer does not fire again while its
    // slot runs, and a handler that presses OK may open a box that must still be answered.
    m_busyWith = target;
    QPointer<QWidget> alive(target);
    QTimer::singleShot(0, this, [this, alive, handler = std::move(handler)] {
        if (alive)
            handler();
        // A window the handler left open goes to the next handler.
        m_busyWith = nullptr;
    });
}

} // namespace test_support
