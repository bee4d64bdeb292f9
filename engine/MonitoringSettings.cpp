/*
 * Supplies the default monitoring settings, compares two settings only by what decides which
 * searches run and on which ports, and turns seconds into milliseconds without overflow.
 */
#include "engine/MonitoringSettings.h"

#include <algorithm>

CMonitoringSettings::CMonitoringSettings()
    : passiveSearchEnabled(true)
    , passiveSearchPort(22222)
    , activeSearchEnabled(true)
    , activeSearchPort(5555)
    , dnsSearchEnabled(true)
    , searchInterval(10)
    , updateSelectedInterval(2)
    , updateUnselectedInterval(15)
    , dnsResolveEnabled(true)
    , sendRecvTimeout(10)
{
}

bool CMonitoringSettings::operator==(const CMonitoringSettings& other) const
{
    if (passiveSearchEnabled != other.passiveSearchEnabled)
        return false;
    if (activeSearchEnabled != other.activeSearchEnabled)
        return false;
    if (dnsSearchEnabled != other.dnsSearchEnabled)
        return false;
    if (dnsResolveEnabled != other.dnsResolveEnabled)
        return false;
    // Both switches already match here, so a port is compared only when its search is on.
    if (passiveSearchEnabled && passiveSearchPort != other.passiveSearchPort)
        return false;
    if (activeSearchEnabled && activeSearchPort != other.activeSearchPort)
        return false;
    return true;
}

unsigned int CMonitoringSettings::SecondsToMs(unsigned int seconds, unsigned int limitMs)
{
    // The product is taken in 64 bits. For example, 5000000 seconds gives 5000000000, above
    // UINT_MAX, so the result is UINT_MAX rather than the 705032704 that 32-bit arithmetic would
    // wrap to.
    return static_cast<unsigned int>(std::min<unsigned long long>(seconds * 1000ULL, limitMs));
}

unsigned int CMonitoringSettings::ToIntervalMs(unsigned int seconds, unsigned int limitMs)
{
    // An interval of 0 seconds is raised to 1 and gives 1000 ms.
    return SecondsToMs(std::max(seconds, 1u), limitMs);
}
