/*
 * Helpers shared by the registry tests. They make GUIDs, find ports, build quiet settings and
 * pinned lists, wait for the registry to settle, and build raw announcement datagrams.
 * WaitForAgents runs the event loop while it polls, so queued registry work goes on during the
 * wait.
 */
#include "tests/support/RegistryTestSupport.h"

#include "engine/AgentVisibleInfo.h"
#include "engine/BoundAgent.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

CAgentManager::Guid ToGuid(const QByteArray& bytes)
{
    CAgentManager::Guid guid{};
    // Copies at most the GUID's size. Shorter input leaves the remaining bytes zero, and longer
    // input is cut.
    std::memcpy(guid.data(), bytes.constData(), std::min<size_t>(guid.size(), size_t(bytes.size())));
    return guid;
}

unsigned short FreePort(int type)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel assign a free port, which is read back and returned after the socket
    // is closed.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

CMonitoringSettings QuietSettings()
{
    CMonitoringSettings settings;
    settings.EnablePassiveSearch(false);
    settings.EnableActiveSearch(false);
    settings.EnableDnsSearch(false);
    // Each interval and the send/receive time-out are set to 1 so that tests cycle quickly.
    settings.SetSearchInterval(1);
    settings.SetUpdateSelectedInterval(1);
    settings.SetUpdateUnselectedInterval(1);
    settings.SetSendRecvTimeout(1);
    return settings;
}

bool WaitForAgents(CAgentManager& registry, size_t count, int timeoutMs, bool online)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const auto agents = registry.GetAgents();
        // Both the total and the matching count must equal count. Three online agents plus one
        // offline one do not satisfy count 3.
        const auto matching = std::count_if(agents.begin(), agents.end(), [online](const CAgentVisibleInfo& info) {
            return info.IsOnline() == online;
        });
        if (agents.size() == count && size_t(matching) == count)
            return true;
        // qWait processes events while it waits, so the registry's queued signals and timers keep
        // running between polls.
        QTest::qWait(50);
    }
    return false;
}

const CAgentVisibleInfo* FindByPort(const std::vector<CAgentVisibleInfo>& agents, unsigned short port)
{
    // The returned pointer points into agents and is valid only as long as that vector lives.
    for (const auto& agent : agents) {
        if (agent.GetPort() == port)
            return &agent;
    }
    return nullptr;
}

std::vector<CBoundAgentRecord> Pinned(const QString& host, const QVector<quint16>& ports)
{
    std::vector<CBoundAgentRecord> pinned;
    for (quint16 port : ports)
        pinned.emplace_back(host, port, QString());
    return pinned;
}

QByteArray PassiveAnnouncement(quint16 port, const QByteArray& guid)
{
    // Six fixed header bytes, then the port in big-endian order, then up to 16 GUID bytes: 6 + 2 +
    // 16 = 24. A shorter guid gives a shorter datagram.
    QByteArray datagram("VNT\0\x00\x02", 6);
    // Port 0x1F90 is written as 1F 90.
    datagram.append(char(port >> 8)).append(char(port & 0xff));
    datagram.append(guid.left(16));
    return datagram;
}

} // namespace test_support
