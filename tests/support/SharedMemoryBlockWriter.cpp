/*
 * Creates a POSIX shared-memory object under a test-unique name and fills it with bytes laid out
 * as a Manager's block, so the engine can read it in a test. The static builders compose a block:
 * Header gives the 10-byte head, Record gives each record, and Block joins them and pads the
 * result. Publish writes the block. Release closes only the descriptor, so the object stays
 * behind, as it would after a Manager died. The destructor unlinks the object and removes the
 * System V semaphore that the engine's interprocess mutex derives from the same wide name.
 */
#include "tests/support/SharedMemoryBlockWriter.h"

#include "engine/InterprocessMutexPrivate.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <atomic>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

namespace {

void AppendLe32(QByteArray& bytes, quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 4);
}

} // namespace

SharedMemoryBlockWriter::SharedMemoryBlockWriter(std::wstring wideName) : wideName(std::move(wideName))
{
}

SharedMemoryBlockWriter::~SharedMemoryBlockWriter()
{
    Release();
    // shm_open names need the leading "/", which ObjectName leaves out.
    shm_unlink(("/" + ObjectName()).c_str());
    // With flags 0, semget only looks up an existing set, so nothing is removed when the engine
    // never created a semaphore for this name.
    const int semId = semget(InterprocessMutexPrivate::KeyForName(wideName.c_str()), 1, 0);
    if (semId != -1)
        semctl(semId, 0, IPC_RMID);
}

std::wstring SharedMemoryBlockWriter::UniqueName(const QString& prefix)
{
    // The counter keeps names apart between calls in one process, and the pid keeps them apart
    // between processes. The random hex part also differs between runs that get the same pid.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("%1-%2-%3-%4")
                             .arg(prefix)
                             .arg(getpid())
                             .arg(++counter)
                             .arg(QRandomGenerator::global()->generate(), 0, 16);
    return name.toStdWString();
}

std::string SharedMemoryBlockWriter::ObjectName() const
{
    return QString::fromStdWString(wideName).toUtf8().toStdString();
}

bool SharedMemoryBlockWriter::Publish(const QByteArray& bytes)
{
    Release();
    const std::string posixName = "/" + ObjectName();
    // An object left over from an earlier Publish or run is removed first, so O_EXCL then fails
    // only if another creator gets in between.
    shm_unlink(posixName.c_str());
    fd = shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd == -1)
        return false;
    // The object gets exactly bytes.size() bytes, so a block shorter than the reader expects stays
    // short. On failure the descriptor stays open until Release.
    if (ftruncate(fd, bytes.size()) != 0)
        return false;
    qint64 written = 0;
    // pwrite may write less than asked, so the loop continues from the returned count until every
    // byte is in.
    while (written < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.constData() + written, bytes.size() - written, written);
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

void SharedMemoryBlockWriter::Release()
{
    if (fd != -1) {
        ::close(fd);
        fd = -1;
    }
}

bool SharedMemoryBlockWriter::Exists() const
{
    struct stat status;
    // On Linux, POSIX shared memory shows up as files under /dev/shm.
    return stat(("/dev/shm/" + ObjectName()).c_str(), &status) == 0;
}

QByteArray SharedMemoryBlockWriter::Header(quint32 recordsEnd)
{
    // The head is 10 bytes. For example, recordsEnd 0x20 gives FF FF 20 00 00 00 00 00 00 00.
    QByteArray bytes("\xff\xff", 2);
    AppendLe32(bytes, recordsEnd);
    bytes.append(4, '\0');
    return bytes;
}

QByteArray SharedMemoryBlockWriter::Record(const QString& name, const QByteArray& value, qint64 declaredLength)
{
    // A record starts with 6 zero bytes, then an 82-byte name field of UCS-4 little-endian codes,
    // then a 4-byte length, then the value. The 82 bytes hold 20 whole code points and the first
    // two bytes of a 21st; a shorter name is zero-padded.
    QByteArray bytes(6, '\0');
    QByteArray nameField;
    for (const uint code : name.toUcs4())
        AppendLe32(nameField, code);
    nameField = nameField.left(82);
    nameField.append(82 - nameField.size(), '\0');
    bytes.append(nameField);
    // A caller can pass a declaredLength that differs from the real value size to build a record
    // that lies about its length.
    AppendLe32(bytes, static_cast<quint32>(declaredLength < 0 ? value.size() : declaredLength));
    bytes.append(value);
    return bytes;
}

QByteArray SharedMemoryBlockWriter::Block(const QList<QByteArray>& records, qint64 recordsEnd, int size)
{
    QByteArray body;
    for (const QByteArray& record : records)
        body.append(record);
    // The default end counts the 10-byte head. A GUID record (6+82+4+16 = 108 bytes) and a port
    // record (94 bytes) give 10+108+94 = 212.
    const quint32 end = static_cast<quint32>(recordsEnd < 0 ? 10 + body.size() : recordsEnd);
    QByteArray bytes = Header(end) + body;
    // A block already longer than size is kept whole, not cut.
    if (bytes.size() < size)
        bytes.append(size - bytes.size(), '\0');
    return bytes;
}

QByteArray SharedMemoryBlockWriter::TestGuid()
{
    QByteArray guid;
    // Appends the bytes 0 through 15 in order.
    for (char i = 0; i < 16; ++i)
        guid.append(i);
    return guid;
}

QByteArray SharedMemoryBlockWriter::PortValue(quint16 port)
{
    char buffer[2];
    qToLittleEndian(port, buffer);
    return QByteArray(buffer, 2);
}

} // namespace test_support
