#include "ui/BoundedOfflineAgents.h"

#include "engine/AgentVisibleInfo.h"

#include <algorithm>
#include <iterator>
#include <utility>

std::vector<QString> BoundedOfflineAgents::SetAgents(const std::vector<CAgentVisibleInfo>& agents)
{
    // A lagging Manager still answers now and then; only one that stopped answering counts.
    std::set<QString> names;
    for (const CAgentVisibleInfo& agent : agents) {
        if (agent.IsBound() && !agent.IsOnline())
            names.insert(agent.GetDisplayName());
    }
    const std::set<QString> previous = std::exchange(m_names, std::move(names));

    std::vector<QString> lost;
    std::set_difference(m_names.begin(), m_names.end(), previous.begin(), previous.end(), std::back_inserter(lost));
    return lost;
}
