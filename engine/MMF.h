#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// A read-only copy of the start of a named POSIX shared-memory object. The name is wide; the
// object's name is its UTF-8 form (converted in "C.UTF-8" whatever the process locale) and the
// POSIX name is "/" followed by it. Opening and closing remove the object when no process holds it open any more,
// under the interprocess lock of the name (InterprocessMutexPrivate), which the Manager shares.
// Used from the local-search task's thread; not shared between threads.
class MMF
{
public:
    // lockTimeoutMs bounds each wait for the interprocess lock (the send/receive time-out).
    explicit MMF(int lockTimeoutMs);
    ~MMF();
    MMF(const MMF&) = delete;
    MMF& operator=(const MMF&) = delete;

    // Opens the object of that wide name read-only and copies its first size bytes into the view.
    // The object is read, not mapped: whoever holds it may shrink it at any moment, and a mapping
    // would then fault at the first read past the new end. False when the name cannot be
    // converted, the lock is not had within the time-out, the object does not exist or is held by
    // nobody (it is then removed), or fewer than size bytes can be read from it.
    bool Open(const wchar_t* name, size_t size);
    // Drops the copy, closes the descriptor and, under the interprocess lock, removes the object
    // when no process holds it open. Never throws.
    void Close();
    // Finds the first record named key and copies its value to out (maxSize bytes, zeroed by the
    // caller) when its length is at most maxSize.
    bool ReadValue(const wchar_t* key, void* out, size_t maxSize) const;

    // The same over a block in memory: data holds size bytes. Nothing outside them is read, and
    // the walk over the records always ends.
    static bool ReadValueFrom(const void* data, size_t size, const wchar_t* key, void* out, size_t maxSize);

    // Whether some process (among those whose descriptor directories this process can list) holds
    // a descriptor of the shared-memory object of that name. shmDirectory is where the system keeps
    // the objects; a symbolic link there is followed link by link.
    static bool IsObjectInUse(const std::string& objectName,
                              const std::filesystem::path& shmDirectory = "/dev/shm/");

    // The UTF-8 form of a wide name in "C.UTF-8", leaving the process locale untouched; empty when
    // a character cannot be converted.
    static std::string ObjectNameOf(const wchar_t* name);

    // The bytes copied at Open; null and 0 when the view is not open.
    const void* Data() const { return content.empty() ? nullptr : content.data(); }
    size_t Size() const { return content.size(); }
    const std::string& ObjectName() const { return objectName; }

private:
    void RemoveUnlessInUse() const;

    int fd = -1;
    std::string objectName;
    std::wstring wideName;
    // The first bytes of the object, as read by Open; empty when the view is not open.
    std::vector<unsigned char> content;
    // True only while Open holds the interprocess lock across its own failure clean-up; Close then
    // neither takes nor releases the lock.
    bool locked = false;
    int lockTimeoutMs;
};
