#include "standin/StandinSharedMemory.h"

#include "engine/MMF.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

const wchar_t* const StandinSharedMemory::kWideName = L"Global\\ZUDADERADI_SRV_MF";

namespace {

// The object name is the wide name in UTF-8; it is plain ASCII.
const char kPosixName[] = "/Global\\ZUDADERADI_SRV_MF";

// How long a held block is looked at again before it counts as a running Manager's: 1 s.
constexpr int kHeldRetries = 20;
constexpr int kHeldRetryMs = 50;

// The record name field: 82 bytes of 32-bit codes, ended by a zero code.
constexpr int kNameOffset = 6;
constexpr int kNameBytes = 82;
constexpr int kLengthOffset = 88;
constexpr int kValueOffset = 92;
constexpr int kFirstRecord = 10;

void PutLe16(QByteArray& out, int offset, quint16 value)
{
    out[offset] = static_cast<char>(value & 0xFF);
    out[offset + 1] = static_cast<char>(value >> 8);
}

void PutLe32(QByteArray& out, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Writes one record at offset and returns the offset of the next one.
int PutRecord(QByteArray& block, int offset, const char* name, const QByteArray& value)
{
    // Bytes 0-5 of a record, which the monitor skips: FF FF and the record's whole length.
    PutLe16(block, offset, 0xFFFF);
    PutLe32(block, offset + 2, static_cast<quint32>(kValueOffset + value.size()));
    const int length = static_cast<int>(std::strlen(name));
    Q_ASSERT((length + 1) * 4 <= kNameBytes);
    for (int i = 0; i < length; ++i)
        PutLe32(block, offset + kNameOffset + 4 * i, static_cast<quint8>(name[i]));
    PutLe32(block, offset + kLengthOffset, static_cast<quint32>(value.size()));
    block.replace(offset + kValueOffset, value.size(), value);
    return offset + kValueOffset + value.size();
}

// The block's semaphore: a set of one, 1 = free, created by whoever needs it first and
// never removed. SEM_UNDO gives it back if this process dies while holding it.
class BlockSemaphore
{
public:
    explicit BlockSemaphore(key_t key)
    {
        m_id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
        if (m_id >= 0) {
            semctl(m_id, 0, SETVAL, 1);
        } else if (errno == EEXIST) {
            m_id = semget(key, 1, IPC_CREAT | 0666);
        }
        if (m_id >= 0)
            m_held = Operate(-1);
    }
    ~BlockSemaphore()
    {
        if (m_held)
            Operate(+1);
    }
    BlockSemaphore(const BlockSemaphore&) = delete;
    BlockSemaphore& operator=(const BlockSemaphore&) = delete;

private:
    bool Operate(short delta)
    {
        sembuf operation{};
        operation.sem_num = 0;
        operation.sem_op = delta;
        operation.sem_flg = SEM_UNDO;
        while (semop(m_id, &operation, 1) != 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    }

    int m_id = -1;
    bool m_held = false;
};

} // namespace

key_t StandinSharedMemory::SemaphoreKey(const std::wstring& name)
{
    QByteArray bytes;
    for (wchar_t c : name) {
        const quint32 code = static_cast<quint32>(c);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.append(static_cast<char>((code >> shift) & 0xFF));
    }
    const quint64 m = 0xc6a4a7935bd1e995ULL;
    const int r = 47;
    const quint64 n = static_cast<quint64>(bytes.size());
    const auto* data = reinterpret_cast<const quint8*>(bytes.constData());
    quint64 h = 0xc70f6907ULL ^ (n * m);
    const quint64 whole = n / 8 * 8;
    for (quint64 i = 0; i < whole; i += 8) {
        quint64 k = 0;
        for (int b = 7; b >= 0; --b)
            k = (k << 8) | data[i + b];
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    if (n > whole) {
        quint64 t = 0;
        for (quint64 b = n; b > whole; --b)
            t = (t << 8) | data[b - 1];
        h ^= t;
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return static_cast<key_t>(static_cast<qint32>(static_cast<quint32>(h & 0xFFFFFFFFULL)));
}

QByteArray StandinSharedMemory::Block(const QByteArray& guid, quint16 port)
{
    QByteArray block(kBlockSize, '\0');
    PutLe16(block, 0, 0xFFFF);
    QByteArray guidBytes = guid.left(16);
    guidBytes.append(QByteArray(16 - guidBytes.size(), '\0'));
    QByteArray portBytes(2, '\0');
    PutLe16(portBytes, 0, port);
    int end = PutRecord(block, kFirstRecord, "AgentGUID", guidBytes);
    end = PutRecord(block, end, "wTcpIpLocalPort", portBytes);
    PutLe32(block, 2, static_cast<quint32>(end));
    // Bytes 6-9, which the monitor skips: the number of records.
    PutLe32(block, 6, 2);
    return block;
}

bool StandinSharedMemory::Publish(const QByteArray& guid, quint16 port, QString* error)
{
    Withdraw();
    const QByteArray block = Block(guid, port);
    BlockSemaphore lock(SemaphoreKey(kWideName));
    // A block that a process holds open belongs to a running Manager: it stays. The test is the
    // monitor's own, so the two agree on what counts as held. A monitor holds the block only
    // while it reads it, so the test is made again for a while before the block counts as taken.
    const std::string objectName = MMF::ObjectNameOf(kWideName);
    bool held = MMF::IsObjectInUse(objectName);
    for (int retry = 0; held && retry < kHeldRetries; ++retry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kHeldRetryMs));
        held = MMF::IsObjectInUse(objectName);
    }
    if (held) {
        *error = QStringLiteral("the shared-memory block %1 is held by another process (a Manager runs "
                                "on this computer); it is left as it is")
                     .arg(QString::fromLatin1(kPosixName));
        return false;
    }
    // A block left by a process that died is replaced, never reused.
    shm_unlink(kPosixName);
    const int fd = shm_open(kPosixName, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        *error = QStringLiteral("cannot create the shared-memory block: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat status {};
    if (ftruncate(fd, kBlockSize) != 0 || fstat(fd, &status) != 0) {
        *error = QStringLiteral("cannot size the shared-memory block: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        close(fd);
        shm_unlink(kPosixName);
        return false;
    }
    void* mapping = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
        *error = QStringLiteral("cannot map the shared-memory block: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        close(fd);
        shm_unlink(kPosixName);
        return false;
    }
    std::memcpy(mapping, block.constData(), kBlockSize);
    munmap(mapping, kBlockSize);
    m_fd = fd;
    m_device = status.st_dev;
    m_inode = status.st_ino;
    return true;
}

void StandinSharedMemory::Withdraw()
{
    if (m_fd < 0)
        return;
    {
        BlockSemaphore lock(SemaphoreKey(kWideName));
        // The object under the name now is ours only if it is the same file.
        const int current = shm_open(kPosixName, O_RDONLY, 0);
        if (current >= 0) {
            struct stat status {};
            const bool ours = fstat(current, &status) == 0 && status.st_dev == m_device
                && status.st_ino == m_inode;
            close(current);
            if (ours)
                shm_unlink(kPosixName);
        }
    }
    close(m_fd);
    m_fd = -1;
}

StandinSharedMemory::~StandinSharedMemory()
{
    Withdraw();
}
