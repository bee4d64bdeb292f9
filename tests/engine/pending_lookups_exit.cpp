// Starts as many client-name lookups as the monitor allows, shuts the name lookups down as the
// program does at exit, prints "shut down" and ends. With a name server that never answers, how
// long the process then takes to end shows what the exit waits for.
#include "engine/NameInfoGetter.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CNameInfoGetter* names = CNameInfoGetter::Instance();
    names->EnableClientNameResolve(true);
    const unsigned int count = CNameInfoGetter::kMaxPendingClientLookups;
    for (unsigned int i = 1; i <= count; ++i)
        names->EnqueueResolve(0x0A600000u + i); // 10.96.0.x
    if (names->ClientLookupsStarted() != count)
        return 1;
    // As in a monitor that has run a while: the lookup thread has handed every one of them to Qt.
    auto* onLookupThread = new QObject;
    onLookupThread->moveToThread(names->LookupThread());
    QMetaObject::invokeMethod(onLookupThread, [] {}, Qt::BlockingQueuedConnection);
    onLookupThread->deleteLater();
    names->Shutdown();
    std::puts("shut down");
    std::fflush(stdout);
    return 0;
}
