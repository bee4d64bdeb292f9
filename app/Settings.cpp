#include "app/Settings.h"

#include <QDir>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <algorithm>

namespace {

// Fixed when the program starts, from the home directory of that moment.
const QString g_settingsPath = QDir::homePath() + QStringLiteral("/.config/Talvex-Morrind/Vantrel-II/Монитор защиты");

const QString g_searchGroup = QStringLiteral("Search");
const QString g_usePassiveKey = QStringLiteral("UsePassive");
const QString g_useActiveKey = QStringLiteral("UseActive");
const QString g_passivePortKey = QStringLiteral("PassivePort");
const QString g_activePortKey = QStringLiteral("ActivePort");
const QString g_useDnsKey = QStringLiteral("UseDns");
const QString g_intervalKey = QStringLiteral("Interval");

const QString g_settingsGroup = QStringLiteral("Settings");
const QString g_updateSelectedKey = QStringLiteral("UpdateSelectedInterval");
const QString g_updateUnselectedKey = QStringLiteral("UpdateUnselectedInterval");
const QString g_resolveKey = QStringLiteral("Resolve");
const QString g_sendRecvTimeoutKey = QStringLiteral("SendRecvTimeout");
const QString g_managersKey = QStringLiteral("Managers");

constexpr unsigned int kMaxPort = 65535;
constexpr unsigned int kMaxSeconds = 600;

// Writes what file holds and tells whether the file on disk now holds it. A QSettings object keeps
// the first error it met: one that read a malformed file reports the format error after its
// write too, although the write went through and left a clean file. So a format error counts as
// a failure only while the file still does not read cleanly. The second object shares Qt's copy
// of the file: after a write that went through it finds nothing to read and reports no error;
// after one that failed it tries the pending keys again and reports that write's failure.
bool Sync(QSettings& file)
{
    file.sync();
    if (file.status() == QSettings::NoError)
        return true;
    if (file.status() != QSettings::FormatError)
        return false;
    const QSettings again(g_settingsPath, QSettings::NativeFormat);
    return again.status() == QSettings::NoError;
}

bool ReadBool(const QSettings& file, const QString& key, bool defaultValue)
{
    return file.value(key, QVariant(defaultValue)).toBool();
}

// A missing key or a text that is not a number reads as 0, which is out of every range. The
// number is read in 64 bits: a 32-bit conversion would wrap 4294967297 round to an accepted 1.
template <typename T>
T ReadNumber(const QSettings& file, const QString& key, T defaultValue, unsigned int maximum)
{
    const qulonglong value = file.value(key).toULongLong();
    return value >= 1 && value <= maximum ? T(value) : defaultValue;
}

CMonitoringSettings LoadMonitoringSettings(QSettings& file)
{
    CMonitoringSettings settings;
    file.beginGroup(g_searchGroup);
    settings.EnablePassiveSearch(ReadBool(file, g_usePassiveKey, settings.IsPassiveSearchEnabled()));
    settings.EnableActiveSearch(ReadBool(file, g_useActiveKey, settings.IsActiveSearchEnabled()));
    settings.SetPassiveSearchPort(ReadNumber(file, g_passivePortKey, settings.GetPassiveSearchPort(), kMaxPort));
    settings.SetActiveSearchPort(ReadNumber(file, g_activePortKey, settings.GetActiveSearchPort(), kMaxPort));
    settings.EnableDnsSearch(ReadBool(file, g_useDnsKey, settings.IsDnsSearchEnabled()));
    settings.SetSearchInterval(ReadNumber(file, g_intervalKey, settings.GetSearchInterval(), kMaxSeconds));
    file.endGroup();

    file.beginGroup(g_settingsGroup);
    settings.SetUpdateSelectedInterval(
        ReadNumber(file, g_updateSelectedKey, settings.GetUpdateSelectedInterval(), kMaxSeconds));
    settings.SetUpdateUnselectedInterval(
        ReadNumber(file, g_updateUnselectedKey, settings.GetUpdateUnselectedInterval(), kMaxSeconds));
    settings.EnableDnsResolve(ReadBool(file, g_resolveKey, settings.IsDnsResolveEnabled()));
    settings.SetSendRecvTimeout(ReadNumber(file, g_sendRecvTimeoutKey, settings.GetSendRecvTimeout(), kMaxSeconds));
    file.endGroup();
    return settings;
}

bool SaveMonitoringSettings(const CMonitoringSettings& settings)
{
    QSettings file(g_settingsPath, QSettings::NativeFormat);
    file.beginGroup(g_searchGroup);
    file.setValue(g_usePassiveKey, settings.IsPassiveSearchEnabled());
    file.setValue(g_useActiveKey, settings.IsActiveSearchEnabled());
    file.setValue(g_passivePortKey, int(settings.GetPassiveSearchPort()));
    file.setValue(g_activePortKey, int(settings.GetActiveSearchPort()));
    file.setValue(g_useDnsKey, settings.IsDnsSearchEnabled());
    file.setValue(g_intervalKey, settings.GetSearchInterval());
    file.endGroup();

    file.beginGroup(g_settingsGroup);
    file.setValue(g_updateSelectedKey, settings.GetUpdateSelectedInterval());
    file.setValue(g_updateUnselectedKey, settings.GetUpdateUnselectedInterval());
    file.setValue(g_resolveKey, settings.IsDnsResolveEnabled());
    file.setValue(g_sendRecvTimeoutKey, settings.GetSendRecvTimeout());
    file.endGroup();
    return Sync(file);
}

// Same length, and every record as often in one list as in the other.
bool IsPermutation(const std::vector<CBoundAgentRecord>& a, const std::vector<CBoundAgentRecord>& b)
{
    return a.size() == b.size() && std::is_permutation(a.begin(), a.end(), b.begin());
}

} // namespace

CSettings::CSettings() = default;

CSettings::CSettings(const CMonitoringSettings& monitoringSettings, const std::vector<CBoundAgentRecord>& boundAgents)
    : m_monitoringSettings(monitoringSettings)
    , m_boundAgents(boundAgents)
{
}

CSettings::CSettings(const CSettings& other)
    : m_monitoringSettings(other.GetMonitoringSettings())
    , m_boundAgents(other.GetBoundAgents())
{
}

CSettings& CSettings::operator=(const CSettings& other)
{
    if (this == &other)
        return *this;
    std::unique_lock<std::mutex> own(m_mutex, std::defer_lock);
    std::unique_lock<std::mutex> theirs(other.m_mutex, std::defer_lock);
    std::lock(own, theirs);
    m_monitoringSettings = other.m_monitoringSettings;
    m_boundAgents = other.m_boundAgents;
    return *this;
}

CMonitoringSettings CSettings::GetMonitoringSettings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_monitoringSettings;
}

std::vector<CBoundAgentRecord> CSettings::GetBoundAgents() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boundAgents;
}

void CSettings::SetMonitoringSettings(const CMonitoringSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_monitoringSettings = settings;
}

void CSettings::SetBoundAgents(const std::vector<CBoundAgentRecord>& agents)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_boundAgents = agents;
}

bool CSettings::operator==(const CSettings& other) const
{
    if (this == &other)
        return true;
    // Copies are taken one lock at a time: holding both would let a==b on one thread and b==a
    // on another wait for each other.
    const CMonitoringSettings theirSettings = other.GetMonitoringSettings();
    const std::vector<CBoundAgentRecord> theirAgents = other.GetBoundAgents();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_monitoringSettings == theirSettings && IsPermutation(m_boundAgents, theirAgents);
}

void CSettings::Load()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    bool readCleanly = false;
    QStringList entries;
    {
        // Qt parses a file once and lends what it read to every settings object opened on the
        // same path afterwards; only the object that parsed it reports a format error. So one
        // object reads every key, and its status tells whether the file read cleanly.
        QSettings file(g_settingsPath, QSettings::NativeFormat);
        readCleanly = file.status() == QSettings::NoError;
        m_monitoringSettings = LoadMonitoringSettings(file);
        file.beginGroup(g_settingsGroup);
        entries = file.value(g_managersKey).toStringList();
        file.endGroup();
    }

    // Qt still returns what it could read from a file with a broken line; those pinned
    // Managers are the user's and are kept. Such a file is not written back now, so nothing the
    // user may still repair by hand is lost.
    std::vector<CBoundAgentRecord> taken;
    for (const QString& entry : entries) {
        CBoundAgentRecord record = CBoundAgentRecord::FromString(entry);
        if (record.IsValid() && !record.HasAnyConflictRange(taken.cbegin(), taken.cend()))
            taken.push_back(std::move(record));
    }
    m_boundAgents = std::move(taken);

    if (readCleanly)
        SaveImpl();
}

bool CSettings::Save() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return SaveImpl();
}

bool CSettings::SaveImpl() const
{
    QStringList entries;
    for (const CBoundAgentRecord& record : m_boundAgents)
        entries.append(record.ToString());
    {
        QSettings file(g_settingsPath, QSettings::NativeFormat);
        file.beginGroup(g_settingsGroup);
        file.setValue(g_managersKey, entries);
        file.endGroup();
        if (!Sync(file))
            return false;
    }
    return SaveMonitoringSettings(m_monitoringSettings);
}
