#pragma once

#include "engine/BoundAgent.h"
#include "engine/MonitoringSettings.h"

#include <mutex>
#include <vector>

// The monitor's persistent settings: the monitoring settings and the pinned Managers, kept in
// the file ~/.config/Talvex-Morrind/Vantrel-II/Монитор защиты (Qt's INI format). The controller
// owns the one long-lived object; the settings dialog builds short-lived values to compare.
// Every operation takes the object's mutex.
class CSettings
{
public:
    CSettings();
    CSettings(const CMonitoringSettings& monitoringSettings, const std::vector<CBoundAgentRecord>& boundAgents);
    CSettings(const CSettings& other);
    CSettings& operator=(const CSettings& other);

    CMonitoringSettings GetMonitoringSettings() const;
    std::vector<CBoundAgentRecord> GetBoundAgents() const;
    void SetMonitoringSettings(const CMonitoringSettings& settings);
    void SetBoundAgents(const std::vector<CBoundAgentRecord>& agents);

    // Equal monitoring settings (switches and the ports of the searches that are on) and the
    // same pinned Managers in any order.
    bool operator==(const CSettings& other) const;
    bool operator!=(const CSettings& other) const { return !(*this == other); }

    // Reads the file: numbers out of range fall back to their defaults, invalid and conflicting
    // pinned entries are dropped (the earlier one wins). A cleanly read file is written back at
    // once, so that it holds every key and only what was taken; a file that Qt reads with an
    // error is left as it is, and its pinned entries that pass are kept.
    void Load();
    // Writes the file: the pinned list first, the monitoring keys only when that worked.
    // False when either write fails.
    bool Save() const;

private:
    bool SaveImpl() const;

    mutable std::mutex m_mutex;
    CMonitoringSettings m_monitoringSettings;       // guarded by m_mutex
    std::vector<CBoundAgentRecord> m_boundAgents;   // guarded by m_mutex
};
