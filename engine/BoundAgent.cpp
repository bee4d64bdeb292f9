/*
 * Implements the pinned-Manager record: accessors, a host check, conflict tests and the
 * comma-separated text form. Two kinds of conflict exist, by display name and by host and port,
 * both ignoring case in the text. HasAnyConflict needs either one and equality needs both. Each
 * range test runs std::find_if over the vector with one of these single-record tests, so an empty
 * range never conflicts.
 */
#include "engine/BoundAgent.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

const QChar g_delimiter(',');

bool IsHostSeparator(QChar c)
{
    return c == QLatin1Char('-') || c == QLatin1Char('.');
}

} // namespace

CBoundAgentRecord::CBoundAgentRecord()
    : port(0)
{
}

CBoundAgentRecord::CBoundAgentRecord(QString host, unsigned short port, QString displayName)
    : host(std::move(host))
    , port(port)
    , displayName(std::move(displayName))
{
}

QString CBoundAgentRecord::GetPortString() const
{
    return QString::number(port);
}

QString CBoundAgentRecord::GetDisplayName() const
{
    return displayName.isEmpty() ? host : displayName;
}

void CBoundAgentRecord::SetHost(QString&& newHost)
{
    host.swap(newHost);
}

void CBoundAgentRecord::SetDisplayName(QString&& newDisplayName)
{
    displayName.swap(newDisplayName);
}

void CBoundAgentRecord::SetPort(const QString& text)
{
    // With no ok flag a failed parse gives 0: "70000" or "8o" both set port 0, which IsValidPort
    // rejects.
    port = text.toUShort(nullptr, 10);
}

bool CBoundAgentRecord::IsValidHost() const
{
    const int size = host.size();
    // An empty or one-unit host fails here, before its first and last units are read.
    if (size < 2)
        return false;
    // A surrogate unit is neither a letter nor a number, so characters outside the Basic
    // Multilingual Plane make the host not valid.
    if (!host.at(0).isLetterOrNumber() || !host.at(size - 1).isLetterOrNumber())
        return false;
    // Starts at 1 because unit 0 was checked above; the last unit is known to be a letter or
    // digit, so no separator can end the host.
    for (int i = 1; i < size; ++i) {
        const QChar c = host.at(i);
        if (c.isLetterOrNumber())
            continue;
        // A separator passes only after a letter or digit: "a.b" and "a-b.c" pass, while "a..b"
        // fails at the second dot.
        if (IsHostSeparator(c) && !IsHostSeparator(host.at(i - 1)))
            continue;
        return false;
    }
    return true;
}

bool CBoundAgentRecord::HasNameConflict(const CBoundAgentRecord& other) const
{
    return GetDisplayName().compare(other.GetDisplayName(), Qt::CaseInsensitive) == 0;
}

bool CBoundAgentRecord::HasAddressConflict(const CBoundAgentRecord& other) const
{
    return host.compare(other.host, Qt::CaseInsensitive) == 0 && port == other.port;
}

bool CBoundAgentRecord::HasAnyConflict(const CBoundAgentRecord& other) const
{
    return HasNameConflict(other) || HasAddressConflict(other);
}

bool CBoundAgentRecord::operator==(const CBoundAgentRecord& other) const
{
    // The fallback to the host makes ("srv", 80, "") equal to ("SRV", 80, "srv"): both display
    // names read "srv" ignoring case.
    return HasNameConflict(other) && HasAddressConflict(other);
}

bool CBoundAgentRecord::HasConflictRange(ConstIterator first, ConstIterator last,
                                         const std::function<bool(const CBoundAgentRecord&)>& predicate)
{
    return std::find_if(first, last, predicate) != last;
}

bool CBoundAgentRecord::HasNameConflictRange(ConstIterator first, ConstIterator last) const
{
    return HasConflictRange(first, last, [this](const CBoundAgentRecord& element) {
        return HasNameConflict(element);
    });
}

bool CBoundAgentRecord::HasAddressConflictRange(ConstIterator first, ConstIterator last) const
{
    return HasConflictRange(first, last, [this](const CBoundAgentRecord& element) {
        return HasAddressConflict(element);
    });
}

bool CBoundAgentRecord::HasAnyConflictRange(ConstIterator first, ConstIterator last) const
{
    return HasNameConflictRange(first, last) || HasAddressConflictRange(first, last);
}

QString CBoundAgentRecord::ToString() const
{
    QString text;
    // The extra 8 units fit a port of up to five digits and the three commas.
    text.reserve(host.size() + displayName.size() + 8);
    text += host;
    text += g_delimiter;
    text += QString::number(port);
    text += g_delimiter;
    text += displayName;
    text += g_delimiter;
    return text;
}

CBoundAgentRecord CBoundAgentRecord::FromString(const QString& text)
{
    // Dropped empty parts shift later fields left: "srv,80,," from an empty display name splits
    // into "srv" and "80" only, leaving the display name empty.
    const QStringList parts = text.split(g_delimiter, Qt::SkipEmptyParts);
    CBoundAgentRecord record;
    if (parts.size() >= 1)
        record.host = parts.at(0);
    if (parts.size() >= 2)
        record.port = parts.at(1).toUShort(nullptr, 10);
    if (parts.size() >= 3)
        record.displayName = parts.at(2);
    return record;
}
