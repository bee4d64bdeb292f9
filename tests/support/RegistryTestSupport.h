#pragma once

#include "engine/AgentManager.h"

#include <QByteArray>
#include <QVector>

#include <vector>

class CAgentVisibleInfo;
class CBoundAgentRecord;

// What the registry's tests share: settings, waits and the few bytes a Manager sends.
namespace test_support {

CAgentManager::Guid ToGuid(const QByteArray& bytes);

// A free port of the given type (SOCK_STREAM, SOCK_DGRAM) on 127.0.0.1, released again for the
// test to use.
unsigned short FreePort(int type);

// Short intervals and time-out; every search off unless a test switches it on.
CMonitoringSettings QuietSettings();

// Waits (bounded, in the event loop) until the registry holds exactly count entries, all of them
// online (or all offline).
bool WaitForAgents(CAgentManager& registry, size_t count, int timeoutMs = 8000, bool online = true);

const CAgentVisibleInfo* FindByPort(const std::vector<CAgentVisibleInfo>& agents, unsigned short port);

// Pinned records of Managers at host and these ports, without display names.
std::vector<CBoundAgentRecord> Pinned(const QString& host, const QVector<quint16>& ports);

// The 24-byte passive announcement of the Manager at port with this GUID.
QByteArray PassiveAnnouncement(quint16 port, const QByteArray& guid);

} // namespace test_support
