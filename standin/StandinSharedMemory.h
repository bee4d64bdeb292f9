#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <sys/types.h>

// Publishes the local-search block "Global\ZUDADERADI_SRV_MF" in POSIX shared memory:
// the marker FF FF, the end of the record area, then the records "AgentGUID" and
// "wTcpIpLocalPort". Holds the object's descriptor open while it publishes (a monitor removes
// a block that nobody holds), takes the block's System V semaphore while it creates, writes
// or removes it, and removes the block when withdrawn or destroyed.
class StandinSharedMemory
{
public:
    StandinSharedMemory() = default;
    ~StandinSharedMemory();
    StandinSharedMemory(const StandinSharedMemory&) = delete;
    StandinSharedMemory& operator=(const StandinSharedMemory&) = delete;

    // Replaces a block of that name left by a process that has ended with a new one; refuses
    // (false, with error) while another process holds the block open.
    bool Publish(const QByteArray& guid, quint16 port, QString* error);
    // Removes the block, unless another process has replaced it meanwhile.
    void Withdraw();

    static constexpr int kBlockSize = 592;
    static const wchar_t* const kWideName;
    // The block's bytes.
    static QByteArray Block(const QByteArray& guid, quint16 port);
    // The System V key of the semaphore that guards the object of that wide name: the low
    // 32 bits of MurmurHash64A (seed 0xc70f6907) over the name's characters as 32-bit
    // little-endian codes.
    static key_t SemaphoreKey(const std::wstring& name);

private:
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};
