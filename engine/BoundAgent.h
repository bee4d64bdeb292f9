#pragma once

#include <QString>

#include <functional>
#include <vector>

// One Manager that the user pinned: a host as typed, a TCP port and an optional display name.
// A plain value; the settings store keeps a list of them in their text form.
class CBoundAgentRecord
{
public:
    using ConstIterator = std::vector<CBoundAgentRecord>::const_iterator;

    CBoundAgentRecord();
    CBoundAgentRecord(QString host, unsigned short port, QString displayName);

    QString GetHost() const { return host; }
    QString GetHostName() const { return host; }
    unsigned short GetPort() const { return port; }
    QString GetPortString() const;
    // The display name, or the host when no display name is set.
    QString GetDisplayName() const;

    // Each takes the new value; the old one goes to the argument.
    void SetHost(QString&& newHost);
    void SetDisplayName(QString&& newDisplayName);
    void SetPort(unsigned short newPort) { port = newPort; }
    // 0 when the text is not a decimal number from 0 to 65535.
    void SetPort(const QString& text);

    // Letters and digits, with single '-' or '.' between them; at least two units.
    bool IsValidHost() const;
    bool IsValidPort() const { return port != 0; }
    bool IsValid() const { return IsValidHost() && IsValidPort(); }

    // Display names (the host standing in for an empty one) equal ignoring case.
    bool HasNameConflict(const CBoundAgentRecord& other) const;
    // Hosts equal ignoring case and the same port.
    bool HasAddressConflict(const CBoundAgentRecord& other) const;
    bool HasAnyConflict(const CBoundAgentRecord& other) const;
    bool operator==(const CBoundAgentRecord& other) const;
    bool operator!=(const CBoundAgentRecord& other) const { return !(*this == other); }

    static bool HasConflictRange(ConstIterator first, ConstIterator last,
                                 const std::function<bool(const CBoundAgentRecord&)>& predicate);
    bool HasNameConflictRange(ConstIterator first, ConstIterator last) const;
    bool HasAddressConflictRange(ConstIterator first, ConstIterator last) const;
    bool HasAnyConflictRange(ConstIterator first, ConstIterator last) const;

    // "host,port,displayName," — the trailing comma also after an empty display name.
    // Commas are not escaped: a display name is read back only up to its first comma.
    QString ToString() const;
    // Splits at commas, dropping empty parts; missing parts leave port 0 and no display name.
    static CBoundAgentRecord FromString(const QString& text);

private:
    QString host;
    unsigned short port;
    QString displayName;
};
