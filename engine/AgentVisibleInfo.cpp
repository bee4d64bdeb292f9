/*
 * Builds the fixed snapshot of one registered Manager that the user interface reads, either from
 * given values or by reading a CNetAgent's accessors once each. HasGuid tells a GUID with any
 * non-zero byte from one whose 16 bytes are all zero. Equality looks only at host name and port.
 */
#include "engine/AgentVisibleInfo.h"

#include "engine/NetAgent.h"

#include <algorithm>

CAgentVisibleInfo::CAgentVisibleInfo(const QString& displayName, const QString& hostName, unsigned short port,
                                     const Guid& guid, bool bound, bool online, bool lagging, bool local)
    : displayName(displayName)
    , hostName(hostName)
    , port(port)
    , guid(guid)
    , bound(bound)
    , lagging(lagging)
    , local(local)
    , online(online)
{
}

namespace {

// Reads the connection's accessors one after another, in a fixed order.
CAgentVisibleInfo MakeSnapshot(const CNetAgent& agent)
{
    const bool local = agent.IsLocal();
    const bool lagging = agent.IsLagging();
    const bool online = agent.IsOnline();
    const bool bound = agent.IsBound();
    const CAgentVisibleInfo::Guid guid = agent.GetGuid();
    const unsigned short port = agent.GetPort();
    const QString hostName = agent.GetHostName();
    const QString displayName = agent.GetDisplayName();
    return CAgentVisibleInfo(displayName, hostName, port, guid, bound, online, lagging, local);
}

} // namespace

// Delegates to the implicit copy of the snapshot MakeSnapshot builds, so both constructors fill
// the fields through one path.
CAgentVisibleInfo::CAgentVisibleInfo(const CNetAgent& agent)
    : CAgentVisibleInfo(MakeSnapshot(agent))
{
}

bool CAgentVisibleInfo::HasGuid() const
{
    return std::any_of(guid.begin(), guid.end(), [](unsigned char byte) { return byte != 0; });
}

bool CAgentVisibleInfo::operator==(const CAgentVisibleInfo& other) const
{
    // Display name, GUID and flags are ignored, so snapshots of one Manager taken before and after
    // it goes offline compare equal.
    return hostName == other.hostName && port == other.port;
}
