#include "engine/PropertyFiles.h"

#include "engine/Properties.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using KeyValuePairs = std::unordered_map<std::string, std::string>;

const char g_managerRoot[] = "/etc/Talvex-Morrind/Vantrel-II/Менеджер защиты";

const char g_serviceFile[] = "Service";
const char g_monitoringFile[] = "Monitoring";
const char g_logFile[] = "Log";

const char g_enabledKey[] = "Enabled";
const char g_broadcastPortKey[] = "BroadcastPort";
const char g_tcpPortKey[] = "TcpPort";
const char g_searchPortKey[] = "SearchPort";
const char g_datagramSendIntervalKey[] = "DatagramSendInterval";
const char g_useMonitoringAddrsKey[] = "UseMonitoringAddrs";
const char g_monitoringAddrsKey[] = "MonitoringAddrs";
const char g_lifetimeKey[] = "Lifetime";
const char g_pathKey[] = "Path";

const char g_addressSeparator = ';';
constexpr int kMaxDatagramSendInterval = 600;
// Attempts at a free name for the file written beside the old one.
constexpr int kTemporaryNameAttempts = 100;
// Links followed to the file a write replaces, as many as the system follows in a path.
constexpr int kMaxLinksFollowed = 40;

std::mutex g_rootMutex;
std::filesystem::path g_rootForTests; // guarded by g_rootMutex

std::atomic<unsigned int> g_temporaryCounter{0};

int CreateRootIfNotExists()
{
    std::error_code error;
    std::filesystem::create_directories(PropertiesRoot(), error);
    return error.value();
}

// A path that reads back as written: a line feed would end its line early and the rest would
// read as another line, and a carriage return at its end is taken for part of a Windows line end
// when the file is read. A carriage return anywhere else is an ordinary character of the path.
bool ReadsBackAsWritten(const std::string& path)
{
    return path.find('\n') == std::string::npos && (path.empty() || path.back() != '\r');
}

KeyValuePairs ReadKeyValuePairs(const char* fileName)
{
    KeyValuePairs pairs;
    std::ifstream file(PropertiesRoot() / fileName, std::ios::in | std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        // A file saved with Windows line ends must keep its values: the carriage return belongs
        // to the line end.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // emplace keeps the first line of a key.
        pairs.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return pairs;
}

// The whole text is one decimal integer in the range of int, read the way std::stoi reads it:
// leading white space and a sign are allowed, nothing may follow.
std::optional<int> GetInt(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || end != begin + text.size() || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

template <typename T>
constexpr int MaxOf();
template <>
constexpr int MaxOf<bool>()
{
    return 1;
}
template <>
constexpr int MaxOf<unsigned short>()
{
    return USHRT_MAX;
}
template <>
constexpr int MaxOf<unsigned int>()
{
    return INT_MAX;
}

// Sets the field when the key is present and its value is a number from minimum to maximum, both
// within the field's range; otherwise leaves it and returns false.
template <typename T>
bool SetValue(T& field, const KeyValuePairs& pairs, const char* key, int minimum = 0, int maximum = MaxOf<T>())
{
    const auto it = pairs.find(key);
    if (it == pairs.end())
        return false;
    const std::optional<int> value = GetInt(it->second);
    if (!value || *value < minimum || *value > maximum)
        return false;
    field = static_cast<T>(*value);
    return true;
}

// Cut at every ';': an empty piece or one that is no address gives 0.0.0.0, a ';' at the very end
// adds nothing.
std::vector<NetworkAddress> ParseAddresses(const std::string& text)
{
    std::vector<NetworkAddress> addresses;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(g_addressSeparator, start);
        if (end == std::string::npos)
            end = text.size();
        addresses.push_back(NetworkAddress::FromString(text.substr(start, end - start)));
        start = end + 1;
    }
    return addresses;
}

std::string JoinAddresses(const std::vector<NetworkAddress>& addresses)
{
    std::string text;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0)
            text += g_addressSeparator;
        text += addresses[i].ToString();
    }
    return text;
}

void AppendLine(std::string& text, const char* key, const std::string& value)
{
    text += key;
    text += '=';
    text += value;
    text += '\n';
}

std::string Number(unsigned int value)
{
    return std::to_string(value);
}

std::string ServiceText(const ServiceProperties& service)
{
    std::string text;
    AppendLine(text, g_enabledKey, Number(service.Enabled));
    AppendLine(text, g_broadcastPortKey, Number(service.BroadcastPort));
    AppendLine(text, g_tcpPortKey, Number(service.TcpPort));
    return text;
}

std::string MonitorText(const MonitorProperties& monitor)
{
    std::string text;
    AppendLine(text, g_enabledKey, Number(monitor.Enabled));
    AppendLine(text, g_searchPortKey, Number(monitor.SearchPort));
    AppendLine(text, g_datagramSendIntervalKey, Number(monitor.DatagramSendInterval));
    AppendLine(text, g_useMonitoringAddrsKey, Number(monitor.UseMonitoringAddrs));
    AppendLine(text, g_monitoringAddrsKey, JoinAddresses(monitor.MonitoringAddrs));
    return text;
}

std::string LogText(const LogProperties& log)
{
    std::string text;
    AppendLine(text, g_lifetimeKey, Number(log.Lifetime));
    AppendLine(text, g_pathKey, log.Path.native());
    return text;
}

// An open file descriptor, closed when it goes.
class CDescriptor
{
public:
    explicit CDescriptor(int descriptor = -1) : m_descriptor(descriptor) {}
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    ~CDescriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

    bool IsOpen() const { return m_descriptor >= 0; }
    int Get() const { return m_descriptor; }
    void Reset(int descriptor)
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = descriptor;
    }
    // Returns 0 or the errno value.
    int Close()
    {
        const int descriptor = m_descriptor;
        m_descriptor = -1;
        return ::close(descriptor) == 0 ? 0 : errno;
    }

private:
    int m_descriptor;
};

// Returns 0 or the errno value.
int WriteAll(int descriptor, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

// The file written beside the old one: removed again unless it was renamed over the old file.
class CTemporaryFile
{
public:
    CTemporaryFile() = default;
    CTemporaryFile(const CTemporaryFile&) = delete;
    CTemporaryFile& operator=(const CTemporaryFile&) = delete;
    ~CTemporaryFile()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }

    // Creates a new file with a name of its own in the folder of target, with the process's
    // default permissions. Returns 0 or the errno value.
    int Create(const std::filesystem::path& target)
    {
        const std::string prefix = (target.parent_path() / ("." + target.filename().native() + ".")).native();
        for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
            const std::string path = prefix + std::to_string(::getpid()) + "." + std::to_string(g_temporaryCounter++);
            const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (descriptor >= 0) {
                m_file.Reset(descriptor);
                m_path = path;
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }

    // Gives the file the owner, group and permissions of the one it replaces, as a file rewritten
    // in place keeps them. False when the caller may not give the file away.
    bool TakeOwnerAndModeOf(const struct stat& old) const
    {
        return ::fchown(m_file.Get(), old.st_uid, old.st_gid) == 0 && ::fchmod(m_file.Get(), old.st_mode & 07777) == 0;
    }

    int Write(const std::string& text) const
    {
        if (const int error = WriteAll(m_file.Get(), text))
            return error;
        return ::fsync(m_file.Get()) == 0 ? 0 : errno;
    }

    // Closes the file and renames it over target. Returns 0 or the errno value.
    int Replace(const std::filesystem::path& target)
    {
        if (const int error = m_file.Close())
            return error;
        if (std::rename(m_path.c_str(), target.c_str()) != 0)
            return errno;
        m_path.clear();
        return 0;
    }

private:
    CDescriptor m_file;
    std::string m_path;
};

// The file that a write of path replaces: the end of its chain of symbolic links (a link to a
// missing file ends at that file). A file kept elsewhere and linked into the folder stays where
// it is, and the link stays a link. Returns 0 or the errno value.
int FollowLinks(std::filesystem::path& path)
{
    for (int followed = 0; followed < kMaxLinksFollowed; ++followed) {
        struct stat status{};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return 0;
        std::error_code error;
        const std::filesystem::path link = std::filesystem::read_symlink(path, error);
        if (error)
            return error.value();
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return ELOOP;
}

// Whether the caller may write the existing file itself: 0 or the errno value of opening it for
// writing, which also answers for access lists and read-only file systems. A FIFO without a
// reader refuses at once instead of holding the save.
int CheckMayWrite(const std::filesystem::path& target)
{
    const CDescriptor file(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    return file.IsOpen() ? 0 : errno;
}

// Writes text over the file through a new file beside it: the result, or nothing when the folder
// takes no new file or the new one could not be given the old one's owner (no new file is left
// then). old is the status of the file replaced, null when there is none.
std::optional<int> Replace(const std::filesystem::path& target, const struct stat* old, const std::string& text)
{
    CTemporaryFile file;
    if (file.Create(target) != 0)
        return std::nullopt;
    if (old && !file.TakeOwnerAndModeOf(*old))
        return std::nullopt;
    if (const int error = file.Write(text))
        return error;
    return file.Replace(target);
}

// Writes text into the file itself, truncating it first; a missing file is created with the
// process's default permissions. Returns 0 or the errno value.
int WriteInPlace(const std::filesystem::path& target, const std::string& text)
{
    CDescriptor file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!file.IsOpen())
        return errno;
    if (const int error = WriteAll(file.Get(), text))
        return error;
    return file.Close();
}

// Writes text as the file of that name, creating the folder when needed. The text goes to a new
// file beside the old one, which is renamed over it only when every byte is on disk: a failure
// half-way never leaves the Manager a truncated configuration. The replacement may do no more
// than a write into the file itself: a file the caller may not write is refused with that error.
// Where a replacement would lose something of the old file (its owner, another hard link, a file
// that is no regular one) or the folder takes no new file, the file is rewritten in place.
// Returns 0 or the errno value.
int WriteFile(const char* fileName, const std::string& text)
{
    if (const int error = CreateRootIfNotExists())
        return error;
    std::filesystem::path target = PropertiesRoot() / fileName;
    if (const int error = FollowLinks(target))
        return error;
    struct stat old{};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return errno;
    if (exists) {
        if (const int error = CheckMayWrite(target))
            return error;
    }
    if (!exists || (S_ISREG(old.st_mode) && old.st_nlink == 1)) {
        if (const std::optional<int> result = Replace(target, exists ? &old : nullptr, text))
            return *result;
    }
    return WriteInPlace(target, text);
}

// Each reader returns whether every value of its file was accepted.

bool ReadService(ServiceProperties& service)
{
    const KeyValuePairs pairs = ReadKeyValuePairs(g_serviceFile);
    bool accepted = SetValue(service.Enabled, pairs, g_enabledKey);
    // Port 0 is no port: it leaves the default.
    accepted = SetValue(service.BroadcastPort, pairs, g_broadcastPortKey, 1) && accepted;
    accepted = SetValue(service.TcpPort, pairs, g_tcpPortKey, 1) && accepted;
    return accepted;
}

bool ReadMonitor(MonitorProperties& monitor)
{
    const KeyValuePairs pairs = ReadKeyValuePairs(g_monitoringFile);
    bool accepted = SetValue(monitor.Enabled, pairs, g_enabledKey);
    accepted = SetValue(monitor.SearchPort, pairs, g_searchPortKey, 1) && accepted;
    accepted = SetValue(monitor.DatagramSendInterval, pairs, g_datagramSendIntervalKey, 0, kMaxDatagramSendInterval)
               && accepted;
    accepted = SetValue(monitor.UseMonitoringAddrs, pairs, g_useMonitoringAddrsKey) && accepted;
    // The list is read only while it is in use; otherwise it stays empty.
    if (monitor.UseMonitoringAddrs) {
        const auto it = pairs.find(g_monitoringAddrsKey);
        if (it != pairs.end())
            monitor.MonitoringAddrs = ParseAddresses(it->second);
        else
            accepted = false;
    }
    return accepted;
}

bool ReadLog(LogProperties& log)
{
    const KeyValuePairs pairs = ReadKeyValuePairs(g_logFile);
    bool accepted = SetValue(log.Lifetime, pairs, g_lifetimeKey);
    // Any text is a path, also an empty one.
    const auto it = pairs.find(g_pathKey);
    if (it != pairs.end())
        log.Path = it->second;
    else
        accepted = false;
    return accepted;
}

} // namespace

std::filesystem::path PropertiesRoot()
{
    std::lock_guard<std::mutex> lock(g_rootMutex);
    return g_rootForTests.empty() ? std::filesystem::path(g_managerRoot) : g_rootForTests;
}

void SetPropertiesRootForTests(const std::filesystem::path& root)
{
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_rootForTests = root;
}

CServiceProperties LoadProperties()
{
    CServiceProperties properties;
    std::error_code error;
    const std::filesystem::file_type rootType = std::filesystem::status(PropertiesRoot(), error).type();
    if (rootType == std::filesystem::file_type::not_found || rootType == std::filesystem::file_type::none) {
        SaveProperties(properties);
        return properties;
    }
    // A file with a value that was not accepted is written back whole with what was taken and
    // defaults for the rest. Failures of these writes are not reported.
    if (!ReadService(properties.service))
        WriteFile(g_serviceFile, ServiceText(properties.service));
    if (!ReadMonitor(properties.monitor))
        WriteFile(g_monitoringFile, MonitorText(properties.monitor));
    if (!ReadLog(properties.log))
        WriteFile(g_logFile, LogText(properties.log));
    return properties;
}

int SaveProperties(const CServiceProperties& properties)
{
    if (!ReadsBackAsWritten(properties.log.Path.native()))
        return EINVAL;
    if (const int error = WriteFile(g_serviceFile, ServiceText(properties.service)))
        return error;
    if (const int error = WriteFile(g_monitoringFile, MonitorText(properties.monitor)))
        return error;
    return WriteFile(g_logFile, LogText(properties.log));
}
