#pragma once

#include <QString>

#include <array>

class CNetAgent;

// A value snapshot of one registered Manager for the user interface. Never changes once made.
class CAgentVisibleInfo
{
public:
    using Guid = std::array<unsigned char, 16>;

    CAgentVisibleInfo(const QString& displayName, const QString& hostName, unsigned short port, const Guid& guid,
                      bool bound, bool online, bool lagging, bool local);
    explicit CAgentVisibleInfo(const CNetAgent& agent);

    QString GetDisplayName() const { return displayName; }
    QString GetHostName() const { return hostName; }
    unsigned short GetPort() const { return port; }
    const Guid& GetGuid() const { return guid; }
    bool HasGuid() const;
    bool IsMyGuid(const Guid& other) const { return guid == other; }
    bool IsBound() const { return bound; }
    bool IsLagging() const { return lagging; }
    bool IsLocal() const { return local; }
    bool IsOnline() const { return online; }

    // Same host name (case-sensitive) and port; nothing else is compared.
    bool operator==(const CAgentVisibleInfo& other) const;

private:
    QString displayName;
    QString hostName;
    unsigned short port = 0;
    Guid guid{};
    bool bound = false;
    bool lagging = false;
    bool local = false;
    bool online = false;
};
