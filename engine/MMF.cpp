#include "engine/MMF.h"

#include "engine/InterprocessMutexPrivate.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Block layout: a 10-byte header (marker FF FF, the end N of the record area, 4 bytes not
// interpreted), then records of a 6-byte prefix, an 82-byte name of 32-bit character codes, a
// 32-bit value length L and the value.
constexpr uint64_t kHeaderSize = 10;
constexpr uint64_t kRecordNameOffset = 6;
constexpr uint64_t kRecordNameSize = 82;
constexpr uint64_t kRecordLengthOffset = 88;
constexpr uint64_t kRecordValueOffset = 92;

// A chain of symbolic links longer than this is a loop.
constexpr int kMaxLinksFollowed = 40;

uint32_t ReadLe32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t ReadLe16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Whether a descriptor directory holds a link to wanted, the object's path with no repeated
// separators (as the system writes the links). A directory that cannot be listed (the process has
// ended, or belongs to another user) holds none; a link that cannot be read is skipped. Every
// descriptor of every process may be looked at, so each costs one readlink and nothing else.
bool DescriptorDirectoryHolds(const fs::path& directory, const std::string& wanted)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
    if (!listing)
        return false;
    char target[PATH_MAX + 1];
    while (const dirent* entry = readdir(listing.get())) {
        if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        const ssize_t length = readlinkat(dirfd(listing.get()), entry->d_name, target, sizeof(target));
        // Not a link, gone meanwhile, or longer than any path: not the object.
        if (length <= 0 || static_cast<size_t>(length) >= sizeof(target))
            continue;
        if (wanted.compare(0, std::string::npos, target, static_cast<size_t>(length)) == 0)
            return true;
    }
    return false;
}

bool IsAllDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Reads the first size bytes of the object behind fd into out. False when the object ends sooner
// (it may have been shrunk since any earlier look) or a read fails.
bool ReadFully(int fd, size_t size, std::vector<unsigned char>& out)
{
    out.assign(size, 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Whether the shared-memory object exists; a failure other than "no such object" counts as yes,
// so that the caller goes on and reports it as before.
bool ObjectExists(const std::string& posixName)
{
    const int probe = shm_open(posixName.c_str(), O_RDONLY, 0);
    if (probe == -1)
        return errno != ENOENT;
    ::close(probe);
    return true;
}

// Makes "C.UTF-8" the calling thread's locale for its lifetime, when it can be created.
class ThreadUtf8Locale
{
public:
    ThreadUtf8Locale() : utf8(newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0)))
    {
        if (utf8 != static_cast<locale_t>(0))
            previous = uselocale(utf8);
    }
    ~ThreadUtf8Locale()
    {
        if (utf8 != static_cast<locale_t>(0)) {
            uselocale(previous);
            freelocale(utf8);
        }
    }
    ThreadUtf8Locale(const ThreadUtf8Locale&) = delete;
    ThreadUtf8Locale& operator=(const ThreadUtf8Locale&) = delete;

private:
    locale_t utf8;
    locale_t previous = static_cast<locale_t>(0);
};

} // namespace

MMF::MMF(int lockTimeoutMs) : lockTimeoutMs(lockTimeoutMs)
{
}

MMF::~MMF()
{
    Close();
}

std::string MMF::ObjectNameOf(const wchar_t* name)
{
    ThreadUtf8Locale utf8;
    const wchar_t* source = name;
    std::mbstate_t state{};
    const size_t length = std::wcsrtombs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1))
        return {};
    std::vector<char> buffer(length + 1, '\0');
    source = name;
    state = std::mbstate_t{};
    std::wcsrtombs(buffer.data(), &source, buffer.size(), &state);
    return std::string(buffer.data(), length);
}

bool MMF::Open(const wchar_t* name, size_t readSize)
{
    if (!content.empty() || fd != -1)
        Close();
    wideName = name;
    objectName = ObjectNameOf(name);
    if (objectName.empty())
        return false;
    const std::string posixName = "/" + objectName;

    {
        InterprocessMutexPrivate mutex(name);
        InterprocessLockGuard guard(mutex, lockTimeoutMs);
        if (guard.Result() == InterprocessMutexPrivate::LockResult::TimedOut) {
            // Another process keeps the lock: read nothing, and leave nothing for Close to wait on.
            objectName.clear();
            return false;
        }
        // No object at all (no Manager on this computer, the usual case): nothing to remove or
        // read, and no reason to look through every process's descriptors, here and in Close.
        if (!ObjectExists(posixName)) {
            objectName.clear();
            return false;
        }
        // An object that nobody holds is left over from a Manager that has ended.
        if (!IsObjectInUse(objectName))
            shm_unlink(posixName.c_str());
        locked = true;
        fd = shm_open(posixName.c_str(), O_RDONLY, 0444);
        if (fd == -1) {
            Close();
            return false;
        }
        locked = false;
    }

    // The bytes are copied, not mapped: the holder may shrink the object at any moment, and a read
    // of a mapping past the new end would raise SIGBUS. An object shorter than the block is refused.
    if (readSize == 0 || !ReadFully(fd, readSize, content)) {
        content.clear();
        ::close(fd);
        fd = -1;
        Close();
        return false;
    }
    return true;
}

void MMF::Close()
{
    content.clear();
    content.shrink_to_fit();
    if (fd != -1) {
        ::close(fd);
        fd = -1;
    }
    if (objectName.empty()) {
        locked = false;
        return;
    }
    if (locked) {
        RemoveUnlessInUse();
        locked = false;
        return;
    }
    try {
        InterprocessMutexPrivate mutex(wideName.c_str());
        InterprocessLockGuard guard(mutex, lockTimeoutMs);
        // Without the lock the removal could race the Manager's creation; the next cycle retries.
        if (guard.Result() != InterprocessMutexPrivate::LockResult::TimedOut)
            RemoveUnlessInUse();
    } catch (...) {
        // Keep the object: a later search or the Manager itself removes it.
    }
    locked = false;
}

void MMF::RemoveUnlessInUse() const
{
    try {
        if (!IsObjectInUse(objectName))
            shm_unlink(("/" + objectName).c_str());
    } catch (...) {
        // Keep the object when the in-use test cannot be made.
    }
}

bool MMF::ReadValue(const wchar_t* key, void* out, size_t maxSize) const
{
    return ReadValueFrom(Data(), Size(), key, out, maxSize);
}

bool MMF::ReadValueFrom(const void* block, size_t blockSize, const wchar_t* key, void* out, size_t maxSize)
{
    if (block == nullptr)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(block);
    const uint64_t end = blockSize;
    if (end < kHeaderSize)
        return false;
    if (ReadLe16(bytes) != 0xFFFF)
        return false;
    const uint64_t recordsEnd = ReadLe32(bytes + 2);
    if (recordsEnd == 0)
        return false;

    // A key whose codes and terminating zero do not fit in the name field matches no record.
    const uint64_t keyLength = std::wcslen(key);
    if ((keyLength + 1) * 4 > kRecordNameSize)
        return false;

    uint64_t o = kHeaderSize;
    while (o + kRecordValueOffset < recordsEnd) {
        if (o + kRecordValueOffset > end)
            return false;
        const unsigned char* name = bytes + o + kRecordNameOffset;
        bool match = true;
        for (uint64_t i = 0; i <= keyLength; ++i) {
            const uint32_t expected = i < keyLength ? static_cast<uint32_t>(key[i]) : 0;
            if (ReadLe32(name + 4 * i) != expected) {
                match = false;
                break;
            }
        }
        const uint64_t valueLength = ReadLe32(bytes + o + kRecordLengthOffset);
        if (match) {
            if (valueLength > maxSize || o + kRecordValueOffset + valueLength > end)
                return false;
            std::memcpy(out, bytes + o + kRecordValueOffset, valueLength);
            return true;
        }
        const uint64_t next = o + kRecordValueOffset + valueLength;
        if (next <= o)
            return false;
        o = next;
    }
    return false;
}

bool MMF::IsObjectInUse(const std::string& name, const fs::path& shmDirectory)
{
    std::error_code ec;
    fs::path d = shmDirectory;
    // "/dev/shm/" with its trailing separator would be followed by lstat: look at the link itself.
    if (!d.has_filename() && d.has_relative_path())
        d = d.parent_path();
    for (int links = 0; links < kMaxLinksFollowed && fs::is_symlink(fs::symlink_status(d, ec)); ++links) {
        fs::path target = fs::read_symlink(d, ec);
        if (ec)
            break;
        // A relative target is relative to the link's own directory, not to the working directory.
        d = target.is_absolute() ? target : d.parent_path() / target;
    }
    // Compared as text with the links' targets; paths that differ only in repeated separators
    // name the same object.
    const std::string f = (d / name).native();
    std::string wanted;
    for (const char c : f) {
        if (c != '/' || wanted.empty() || wanted.back() != '/')
            wanted.push_back(c);
    }

    const fs::path proc("/proc/");
    if (DescriptorDirectoryHolds(proc / std::to_string(getpid()) / "fd", wanted))
        return true;

    fs::directory_iterator it(proc, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entryEc;
        if (!it->is_directory(entryEc))
            continue;
        const fs::path processDirectory = it->path();
        if (!IsAllDigits(processDirectory.filename().string()))
            continue;
        if (DescriptorDirectoryHolds(processDirectory / "fd", wanted))
            return true;
    }
    return false;
}
