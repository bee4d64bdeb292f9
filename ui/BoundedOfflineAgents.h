#pragma once

#include <QString>

#include <set>
#include <vector>

class CAgentVisibleInfo;

// Which pinned Managers are offline, by display name, and which of them have just gone.
class BoundedOfflineAgents
{
public:
    // Takes the full list of Managers; returns the names of the pinned Managers that are offline
    // now and were not at the previous call, in ascending order.
    std::vector<QString> SetAgents(const std::vector<CAgentVisibleInfo>& agents);
    bool IsEmpty() const { return m_names.empty(); }

private:
    std::set<QString> m_names;
};
