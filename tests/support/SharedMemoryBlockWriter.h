#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <string>

namespace test_support {

// Publishes a local-Manager block as a Manager would: a shared-memory object of the given wide
// name, filled with the given bytes and held open until Release or destruction. Destruction
// removes the object and the semaphore of the name, so every test name must be unique
// (UniqueName); never use the real block name here.
class SharedMemoryBlockWriter
{
public:
    explicit SharedMemoryBlockWriter(std::wstring wideName);
    ~SharedMemoryBlockWriter();
    SharedMemoryBlockWriter(const SharedMemoryBlockWriter&) = delete;
    SharedMemoryBlockWriter& operator=(const SharedMemoryBlockWriter&) = delete;

    // A wide name unique to this process and call, starting with prefix.
    static std::wstring UniqueName(const QString& prefix = QStringLiteral("Global\\vnt-test"));

    // Creates (or replaces) the object with exactly these bytes and keeps a descriptor of it.
    bool Publish(const QByteArray& bytes);
    // Closes the writer's descriptor and leaves the object, as a Manager that died would.
    void Release();
    // Whether the object exists in /dev/shm.
    bool Exists() const;

    const std::wstring& WideName() const { return wideName; }
    // The object name (UTF-8 of the wide name, without the leading "/").
    std::string ObjectName() const;

    // Block builders, little-endian as the Manager writes them.
    // Header: marker FF FF, N, 4 bytes not interpreted.
    static QByteArray Header(quint32 recordsEnd);
    // One record; declaredLength < 0 means the value's own length.
    static QByteArray Record(const QString& name, const QByteArray& value, qint64 declaredLength = -1);
    // Header and records, padded with zero bytes to size. recordsEnd < 0 means the end of the
    // last record.
    static QByteArray Block(const QList<QByteArray>& records, qint64 recordsEnd = -1, int size = 592);
    // The GUID 00 01 02 ... 0F and a port, as the Manager publishes them.
    static QByteArray TestGuid();
    static QByteArray PortValue(quint16 port);

private:
    std::wstring wideName;
    int fd = -1;
};

} // namespace test_support
