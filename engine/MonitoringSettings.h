#pragma once

#include <climits>

// The settings of monitoring: which searches run and on which ports, how often the search cycle
// and the polls run, whether client addresses are resolved to names, and the network time-out.
// A plain value; it checks no range (the settings store limits what it reads from the file).
class CMonitoringSettings
{
public:
    CMonitoringSettings();

    bool IsPassiveSearchEnabled() const { return passiveSearchEnabled; }
    void EnablePassiveSearch(bool enable) { passiveSearchEnabled = enable; }
    unsigned short GetPassiveSearchPort() const { return passiveSearchPort; }
    void SetPassiveSearchPort(unsigned short port) { passiveSearchPort = port; }

    bool IsActiveSearchEnabled() const { return activeSearchEnabled; }
    void EnableActiveSearch(bool enable) { activeSearchEnabled = enable; }
    unsigned short GetActiveSearchPort() const { return activeSearchPort; }
    void SetActiveSearchPort(unsigned short port) { activeSearchPort = port; }

    bool IsDnsSearchEnabled() const { return dnsSearchEnabled; }
    void EnableDnsSearch(bool enable) { dnsSearchEnabled = enable; }

    // Seconds between search cycles.
    unsigned int GetSearchInterval() const { return searchInterval; }
    void SetSearchInterval(unsigned int seconds) { searchInterval = seconds; }
    // Seconds between polls of the Manager selected in the window.
    unsigned int GetUpdateSelectedInterval() const { return updateSelectedInterval; }
    void SetUpdateSelectedInterval(unsigned int seconds) { updateSelectedInterval = seconds; }
    // Seconds between polls of every other Manager.
    unsigned int GetUpdateUnselectedInterval() const { return updateUnselectedInterval; }
    void SetUpdateUnselectedInterval(unsigned int seconds) { updateUnselectedInterval = seconds; }

    bool IsDnsResolveEnabled() const { return dnsResolveEnabled; }
    void EnableDnsResolve(bool enable) { dnsResolveEnabled = enable; }

    // Seconds; bounds the connect, send and receive of every TCP exchange with a Manager.
    unsigned int GetSendRecvTimeout() const { return sendRecvTimeout; }
    void SetSendRecvTimeout(unsigned int seconds) { sendRecvTimeout = seconds; }

    // Seconds of the settings in milliseconds, at most limitMs: a value too long for it stays as
    // long as it can be instead of wrapping round to a short one.
    static unsigned int SecondsToMs(unsigned int seconds, unsigned int limitMs = UINT_MAX);
    // One of the intervals above in milliseconds, at least one second and at most limitMs:
    // whatever the settings hold, the engine never polls or searches more often than once a
    // second, and an interval too long for limitMs waits as long as it can.
    static unsigned int ToIntervalMs(unsigned int seconds, unsigned int limitMs = UINT_MAX);

    // Compares the four switches and the port of each search that is on. The intervals, the
    // time-out and the port of a search that is off make no difference.
    bool operator==(const CMonitoringSettings& other) const;
    bool operator!=(const CMonitoringSettings& other) const { return !(*this == other); }

private:
    bool passiveSearchEnabled;
    unsigned short passiveSearchPort;
    bool activeSearchEnabled;
    unsigned short activeSearchPort;
    bool dnsSearchEnabled;
    unsigned int searchInterval;
    unsigned int updateSelectedInterval;
    unsigned int updateUnselectedInterval;
    bool dnsResolveEnabled;
    unsigned int sendRecvTimeout;
};
