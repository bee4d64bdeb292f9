// A stand-in monitor for the single-instance tests: the real guard under a test key of its own,
// so that it never meets a running monitor. Run it with TMPDIR set to a folder of the test's:
// Qt keeps the server socket and the key files of the semaphore and the segment there.
//
//   vntguardhelper [--maximized] [--modal]
//
// A later instance prints "later", asks the first to raise its window and exits with 0.
// The first shows its main window (maximised first with --maximized) minimised, prints "first"
// once its event loop runs (with --modal from inside an open modal message box), prints
// "raised normal" or "raised maximized" each time its window comes back from minimised, then
// minimises it again for the next request. It exits when its standard input closes.
#include "app/QSingleInstanceGuard.h"
#include "tests/app/GuardTestKey.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <cstdio>

#include <unistd.h>

namespace {

void Say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

class HelperWindow : public QMainWindow
{
protected:
    void changeEvent(QEvent* event) override
    {
        QMainWindow::changeEvent(event);
        if (event->type() != QEvent::WindowStateChange)
            return;
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        if ((change->oldState() & Qt::WindowMinimized) && !isMinimized()) {
            Say(isMaximized() ? "raised maximized" : "raised normal");
            QTimer::singleShot(0, this, &QWidget::showMinimized);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();

    QSingleInstanceGuard guard(g_guardTestKey, nullptr);
    if (guard.AlreadyExists()) {
        Say("later");
        guard.RaiseOtherWindow();
        return 0;
    }

    HelperWindow window;
    if (args.contains(QStringLiteral("--maximized")))
        window.showMaximized();
    else
        window.show();
    window.showMinimized();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });

    if (args.contains(QStringLiteral("--modal"))) {
        QTimer::singleShot(0, &window, [&window] {
            QMessageBox box(QMessageBox::Information, QStringLiteral("Проверка"), QStringLiteral("Окно поверх"),
                            QMessageBox::Ok, &window);
            QTimer::singleShot(0, &box, [] { Say("first"); });
            box.exec();
        });
    } else {
        QTimer::singleShot(0, &app, [] { Say("first"); });
    }
    return app.exec();
}
