// Opens a help page through the real launcher (with the stand-in viewer first on PATH), prints
// "shown", and ends: with --event-loop after running the event loop and quitting it, otherwise
// by returning from main without one. The viewer must not outlive it either way.
#include "app/HelpViewer.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (!ShowVantrelHelp(QStringLiteral("vntmonitor.htm")))
        return 1;
    std::printf("shown\n");
    std::fflush(stdout);
    if (!app.arguments().contains(QStringLiteral("--event-loop")))
        return 0;
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
