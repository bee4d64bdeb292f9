/*
 * Registers the monitor resource bundle at most once per process, however often this is called.
 */
#include "resources/MonitorResources.h"

#include <QtGlobal>

#include <mutex>

void InitMonitorResources()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(monitor); });
}
