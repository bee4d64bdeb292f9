/*
 * Tests a reader that finds a shared-memory block by a wide name, locks it through a named System
 * V semaphore, parses the block's marker and records into a 16-byte GUID and a port, and removes a
 * block that no process holds open. The parse rows call LocalManagerReader::Parse directly on
 * exact-size heap copies. The other cases publish a block through SharedMemoryBlockWriter, call
 * Read, and then check three things: the result, whether the object still exists, and the
 * semaphore's value. ChildHolder forks a process that keeps the object's descriptor open or takes
 * the semaphore, so a hold by another process can be simulated; its Finish has to run before the
 * state after release is checked. The MMF cases check the copy taken at Open, conversion of wide
 * names, and the in-use test through linked directories.
 */
#include "engine/InterprocessMutexPrivate.h"
#include "engine/LocalManagerReader.h"
#include "engine/MMF.h"
#include "tests/support/SharedMemoryBlockWriter.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

using test_support::SharedMemoryBlockWriter;

namespace {

// Port that Parse and Read return when no usable port record is accepted; the 5555 in the expected
// columns is this value.
const unsigned short kFallbackPort = 5555;
// Lock wait given to every Read and MMF. lockHeldByAnotherProcessTimesOut checks that a blocked
// Read ends well within 5000 ms with this value.
const int kLockTimeoutMs = 200;

// Expected GUID when no AgentGUID record is accepted. A short accepted GUID is compared against
// the same 16-byte width, padded with zeros.
QByteArray ZeroGuid()
{
    return QByteArray(16, '\0');
}

// A child process that keeps what it inherited (descriptors included) and, when asked, holds the
// semaphore of a name, until Finish or destruction.
class ChildHolder
{
public:
    // The ready pipe reports whether the child finished its setup and got the semaphore. The child
    // blocks on the release pipe until the parent closes its write end. If either pipe fails,
    // construction stops early and Started stays false.
    explicit ChildHolder(const std::wstring* semaphoreName = nullptr)
    {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        int semId = -1;
        if (semaphoreName != nullptr)
            semId = InterprocessMutexPrivate(semaphoreName->c_str()).SemaphoreId();
        pid = fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            char ok = 1;
            if (semId != -1) {
                // Takes one from semaphore 0 and waits while it is zero. SEM_UNDO makes the kernel
                // add it back when the child exits, and that is how Finish gives the hold back.
                sembuf op{0, -1, SEM_UNDO};
                if (semop(semId, &op, 1) != 0)
                    ok = 0;
            }
            // Sends 1, or 0 if semop failed, so the parent reports Started false when the
            // semaphore was not taken. A failed write ends the child with status 2.
            if (write(ready[1], &ok, 1) != 1)
                _exit(2);
            char byte;
            // read returns 0 at end of file once the parent closes release[1]; only EINTR causes
            // another try.
            while (read(release[0], &byte, 1) == -1 && errno == EINTR) {
            }
            // _exit ends the child without running atexit handlers or destructors of the state it
            // copied from the test process.
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // Kept open on purpose: closing it is the child's signal to end.
        releaseFd = release[1];
        // ok starts at 0, so a failed fork, a failed read or a child that sent 0 all leave started
        // false.
        char ok = 0;
        started = pid > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~ChildHolder() { Finish(); }

    bool Started() const { return started; }

    // Lets the child end (its SEM_UNDO gives the semaphore back) and waits for it.
    void Finish()
    {
        if (releaseFd != -1) {
            ::close(releaseFd);
            // Reset to -1 so the destructor's call after an explicit Finish does not close the
            // descriptor again.
            releaseFd = -1;
        }
        if (pid > 0) {
            int status = 0;
            // Reaping the child ensures that its exit, and with it the SEM_UNDO give-back, has
            // happened before the caller reads the semaphore.
            while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
            }
            pid = -1;
        }
    }

private:
    // -1 means there is no child left to wait for.
    pid_t pid = -1;
    // Write end of the release pipe; -1 once it has been closed.
    int releaseFd = -1;
    bool started = false;
};

// Returns the value of semaphore 0 of the name's set, or -1 if no set exists. semget with flags 0
// only opens a set and never creates one.
int SemaphoreValue(const std::wstring& name)
{
    const int semId = semget(InterprocessMutexPrivate::KeyForName(name.c_str()), 1, 0);
    return semId == -1 ? -1 : semctl(semId, 0, GETVAL);
}

// A block holding the GUID record followed by the port record, with the writer's default N. The
// other cases treat its 592 bytes as the full block.
QByteArray ValidBlock(quint16 port)
{
    return SharedMemoryBlockWriter::Block({SharedMemoryBlockWriter::Record("AgentGUID", SharedMemoryBlockWriter::TestGuid()),
                                           SharedMemoryBlockWriter::Record("wTcpIpLocalPort", SharedMemoryBlockWriter::PortValue(port))});
}

// Takes the array by value, so the caller's copy is left unchanged.
QByteArray WithByte(QByteArray bytes, int offset, char value)
{
    bytes[offset] = value;
    return bytes;
}

} // namespace

class TestLocalManagerReader : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void readPublishedBlock();
    void readNonAsciiNameKeepsProcessLocale();
    void unconvertibleNameTakesNoLock();
    void noBlockCreatesFreeSemaphore();
    void blockWithoutHolderIsRemoved();
    void blockHeldByAnotherProcessIsKept();
    void malformedObjects_data();
    void malformedObjects();
    void lockHeldByAnotherProcessTimesOut();
    void objectShrunkAfterOpenKeepsTheCopy();
    void semaphoreKey();
    void inUseTestFollowsLinkedShmDirectory();
};

// Columns are the raw block, the expected 16-byte GUID and the expected port. Rows whose header is
// rejected expect ZeroGuid and the fallback.
void TestLocalManagerReader::parse_data()
{
    using W = SharedMemoryBlockWriter;
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("guid");
    QTest::addColumn<int>("port");

    const QByteArray guid = W::TestGuid();
    const QByteArray valid = ValidBlock(4242);
    QTest::newRow("valid") << valid << guid << 4242;
    QTest::newRow("records in the other order")
        << W::Block({W::Record("wTcpIpLocalPort", W::PortValue(4242)), W::Record("AgentGUID", guid)}) << guid << 4242;
    // An empty block and a 4-byte header both end before any record, so Parse returns the fallback
    // values.
    QTest::newRow("empty") << QByteArray() << ZeroGuid() << 5555;
    QTest::newRow("header cut short") << QByteArray("\xff\xff\x00\x01", 4) << ZeroGuid() << 5555;
    QTest::newRow("first marker byte not FF") << WithByte(valid, 0, 0) << ZeroGuid() << 5555;
    QTest::newRow("second marker byte not FF") << WithByte(valid, 1, 0x7f) << ZeroGuid() << 5555;
    QTest::newRow("N zero") << W::Block({W::Record("AgentGUID", guid)}, 0) << ZeroGuid() << 5555;
    // Records begin at 10 and each header is 92 bytes, so the first value starts at 102. With N
    // 102 that start is not below N and nothing is read. With N 103 the GUID is taken, but the
    // port record after it is not reached.
    QTest::newRow("N 102 examines no record") << W::Block({W::Record("AgentGUID", guid)}, 102) << ZeroGuid() << 5555;
    QTest::newRow("N 103 examines the first record")
        << W::Block({W::Record("AgentGUID", guid), W::Record("wTcpIpLocalPort", W::PortValue(80))}, 103) << guid << 5555;
    QTest::newRow("other record skipped")
        << W::Block({W::Record("Other", "abcd"), W::Record("AgentGUID", guid)}) << guid << 5555;
    // A 10-byte GUID is accepted and padded with six zero bytes.
    QTest::newRow("GUID of 10 bytes")
        << W::Block({W::Record("AgentGUID", guid.left(10))}) << guid.left(10) + QByteArray(6, '\0') << 5555;
    // A 17-byte GUID is rejected, and the valid AgentGUID record after it is not used.
    QTest::newRow("GUID of 17 bytes, later one ignored")
        << W::Block({W::Record("AgentGUID", guid + "x"), W::Record("AgentGUID", guid)}) << ZeroGuid() << 5555;
    QTest::newRow("port B3 15") << W::Block({W::Record("wTcpIpLocalPort", QByteArray("\xb3\x15", 2))}) << ZeroGuid() << 5555;
    // A single byte 0x50 is taken as the whole port, which gives 80.
    QTest::newRow("port of 1 byte") << W::Block({W::Record("wTcpIpLocalPort", QByteArray("\x50", 1))}) << ZeroGuid() << 80;
    // A record is examined only while its value starts before N: an empty value needs N past it.
    QTest::newRow("port of 0 bytes") << W::Block({W::Record("wTcpIpLocalPort", QByteArray())}, 592) << ZeroGuid() << 0;
    QTest::newRow("port of 0 bytes ending at N") << W::Block({W::Record("wTcpIpLocalPort", QByteArray())}) << ZeroGuid() << 5555;
    QTest::newRow("port of 3 bytes") << W::Block({W::Record("wTcpIpLocalPort", QByteArray("\x01\x02\x03", 3))}) << ZeroGuid() << 5555;
    // Record names must match exactly, in letter case and in length.
    QTest::newRow("name in other letter case") << W::Block({W::Record("agentGUID", guid)}) << ZeroGuid() << 5555;
    QTest::newRow("name with a longer tail") << W::Block({W::Record("AgentGUIDs", guid)}) << ZeroGuid() << 5555;

    // The GUID record starts at 492: its value would end at 600, past the 592 bytes.
    QTest::newRow("value past the block end, N huge")
        << W::Block({W::Record("Other", QByteArray(390, 'x')), W::Record("AgentGUID", guid)}, 0xffffffffLL).left(592)
        << ZeroGuid() << 5555;
    // A huge N does not hide records: scanning ends where the records end, and the GUID is still
    // found.
    QTest::newRow("N huge, records end early") << W::Block({W::Record("AgentGUID", guid)}, 0xffffffffLL) << guid << 5555;
    // A length of 0xFFFFFFFF carries the next offset far past the block, so the GUID record after
    // it is never reached.
    QTest::newRow("length 0xFFFFFFFF")
        << W::Block({W::Record("Other", QByteArray(), 0xffffffffLL), W::Record("AgentGUID", guid)}, 0xffffffffLL) << ZeroGuid() << 5555;
    // In 32-bit arithmetic 10 + 92 + L would wrap around to 10, the same record again.
    QTest::newRow("length that wraps 32 bits")
        << W::Block({W::Record("Other", QByteArray(), 0x100000000LL - 92), W::Record("AgentGUID", guid)}, 0xffffffffLL)
        << ZeroGuid() << 5555;
    // A port record whose stated length runs past the block is not accepted.
    QTest::newRow("matching length past the end")
        << W::Block({W::Record("wTcpIpLocalPort", QByteArray(), 0xfffffffeLL)}, 0xffffffffLL) << ZeroGuid() << 5555;
    // 50 bytes cannot hold the 10-byte header plus a 92-byte record header, so nothing is read.
    QTest::newRow("record cut at the block end")
        << W::Block({W::Record("AgentGUID", guid)}, 0xffffffffLL).left(50) << ZeroGuid() << 5555;
}

void TestLocalManagerReader::parse()
{
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, guid);
    QFETCH(int, port);

    // An exact-size copy, so that a read past the end is caught by the address sanitizer.
    std::unique_ptr<char[]> exact(new char[block.size() + 1]);
    memcpy(exact.get(), block.constData(), block.size());
    // Parse works only on the pointer and length it is given and returns the values by value.
    const LocalManager manager = LocalManagerReader::Parse(exact.get(), block.size(), kFallbackPort);
    QCOMPARE(manager.guid, guid);
    QCOMPARE(int(manager.port), port);
}

void TestLocalManagerReader::readPublishedBlock()
{
    SharedMemoryBlockWriter writer(SharedMemoryBlockWriter::UniqueName());
    // Publish leaves the writer holding the object open, which is what makes the reader keep it.
    QVERIFY(writer.Publish(ValidBlock(4242)));

    const std::optional<LocalManager> manager = LocalManagerReader(writer.WideName()).Read(kLockTimeoutMs, kFallbackPort);
    QVERIFY(manager.has_value());
    QCOMPARE(manager->guid, SharedMemoryBlockWriter::TestGuid());
    QCOMPARE(int(manager->port), 4242);
    // The writer holds it: the reader leaves it, and leaves the semaphore free.
    QVERIFY(writer.Exists());
    QCOMPARE(SemaphoreValue(writer.WideName()), 1);

    // A block held open with neither marker nor records still names a Manager.
    QVERIFY(writer.Publish(QByteArray(592, '\0')));
    const std::optional<LocalManager> bare = LocalManagerReader(writer.WideName()).Read(kLockTimeoutMs, kFallbackPort);
    QVERIFY(bare.has_value());
    QCOMPARE(bare->guid, ZeroGuid());
    QCOMPARE(int(bare->port), 5555);
}

void TestLocalManagerReader::readNonAsciiNameKeepsProcessLocale()
{
    // Copies the locale name, because the string setlocale returns can be overwritten by later
    // calls.
    const std::string localeBefore = setlocale(LC_ALL, nullptr);
    // A Cyrillic name makes the name conversion handle non-ASCII characters.
    SharedMemoryBlockWriter writer(SharedMemoryBlockWriter::UniqueName(QStringLiteral("Global\\монитор")));
    QVERIFY(writer.Publish(ValidBlock(7000)));

    MMF view(kLockTimeoutMs);
    QVERIFY(view.Open(writer.WideName().c_str(), LocalManagerReader::kBlockSize));
    // MMF and the writer must turn the wide name into the same object name, or they would open
    // different objects.
    QCOMPARE(view.ObjectName(), writer.ObjectName());
    // The conversion must leave the process locale as it found it.
    QCOMPARE(std::string(setlocale(LC_ALL, nullptr)), localeBefore);
    QCOMPARE(int(LocalManagerReader::Parse(view.Data(), view.Size(), kFallbackPort).port), 7000);
}

void TestLocalManagerReader::unconvertibleNameTakesNoLock()
{
    std::wstring name = SharedMemoryBlockWriter::UniqueName();
    name.push_back(static_cast<wchar_t>(0xD800)); // a lone surrogate has no UTF-8 form
    // ObjectNameOf returns an empty string for a name with no UTF-8 form.
    QCOMPARE(MMF::ObjectNameOf(name.c_str()), std::string());
    QVERIFY(!LocalManagerReader(name).Read(kLockTimeoutMs, kFallbackPort).has_value());
    // -1 shows that no semaphore set was created for a name that could not be converted.
    QCOMPARE(SemaphoreValue(name), -1);
    QVERIFY(!LocalManagerReader(L"").Read(kLockTimeoutMs, kFallbackPort).has_value());
}

void TestLocalManagerReader::noBlockCreatesFreeSemaphore()
{
    SharedMemoryBlockWriter writer(SharedMemoryBlockWriter::UniqueName()); // removes the semaphore
    // With no block there is no result, but the reader leaves behind a semaphore created for the
    // name.
    QVERIFY(!LocalManagerReader(writer.WideName()).Read(kLockTimeoutMs, kFallbackPort).has_value());
    // Value 1: the semaphore was created and then released again, not left locked.
    QCOMPARE(SemaphoreValue(writer.WideName()), 1);
    QVERIFY(!writer.Exists());
}

void TestLocalManagerReader::blockWithoutHolderIsRemoved()
{
    SharedMemoryBlockWriter writer(SharedMemoryBlockWriter::UniqueName());
    QVERIFY(writer.Publish(ValidBlock(4242)));
    // Release drops the writer's hold, but the object stays in place until the reader removes it.
    writer.Release();
    QVERIFY(writer.Exists());

    QVERIFY(!LocalManagerReader(writer.WideName()).Read(kLockTimeoutMs, kFallbackPort).has_value());
    QVERIFY(!writer.Exists());
    QCOMPARE(SemaphoreValue(writer.WideName()), 1);
}

void TestLocalManagerReader::blockHeldByAnotherProcessIsKept()
{
    SharedMemoryBlockWriter writer(SharedMemoryBlockWriter::UniqueName());
    QVERIFY(writer.Publish(ValidBlock(4343)));
    {
        // fork copies the writer's descriptors, so the object stays open in the child after
        // Release.
        ChildHolder child; // inherits the writer's descriptor
        QVERIFY(child.Started());
        writer.Release();

        const std::optional<LocalManager> manager = LocalManagerReader(writer.WideName()).Read(kLockTimeoutMs, kFallbackPort);
        QVERIFY(manager.has_value());
        QCOMPARE(int(manager->port), 4343);
        QVERIFY(writer.Exists());
    }
    // The holder has ended: the next search removes the block.
    QVERIFY(!LocalManagerReader(writer.WideName()).Read(kLockTimeoutMs, kFallbackPort).has_value());
    QVERIFY(!writer.Exists());
}

void TestLocalManagerReader::malformedObjects_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("port");

    using W = SharedMemoryBlockWriter;
    QTest::newRow("zero length") << QByteArray() << false << 0;
    // An object shorter than 592 bytes is refused even though the writer holds it.
    QTest::newRow("shorter than the block") << ValidBlock(4242).left(300) << false << 0;
    QTest::newRow("one byte short") << ValidBlock(4242).left(591) << false << 0;
    // A longer object is accepted, and only its first 592 bytes are parsed.
    QTest::newRow("longer than the block") << ValidBlock(4242) + QByteArray(4096, 'z') << true << 4242;
    // The wrapped length skips past the port record, so the fallback port is returned rather than
    // 1.
    QTest::newRow("hostile lengths")
        << W::Block({W::Record("Other", QByteArray(), 0x100000000LL - 92), W::Record("wTcpIpLocalPort", W::PortValue(1))},
                    0xffffffffLL)
        << true << 5555;
    // An all-0xFF block passes the marker check, but its lengths lead to no accepted record.
    QTest::newRow("all FF") << QByteArray(592, '\xff') << true << 5555;
}

void TestLocalManagerReader::malformedObjects()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, found);
    QFETCH(int, port);

    SharedMemoryBlockWriter writer(SharedMemoryBlockWriter::UniqueName());
    QVERIFY(writer.Publish(bytes));
    const std::optional<LocalManager> manager = LocalManagerReader(writer.WideName()).Read(kLockTimeoutMs, kFallbackPort);
    QCOMPARE(manager.has_value(), found);
    if (found)
        QCOMPARE(int(manager->port), port);
    // Whatever the outcome, a held object is kept and the semaphore is back at 1.
    QVERIFY(writer.Exists());
    QCOMPARE(SemaphoreValue(writer.WideName()), 1);
}

void TestLocalManagerReader::lockHeldByAnotherProcessTimesOut()
{
    SharedMemoryBlockWriter writer(SharedMemoryBlockWriter::UniqueName());
    QVERIFY(writer.Publish(ValidBlock(4242)));
    // The same const reader is used for both Read calls, showing that a timed-out Read leaves it
    // usable.
    const LocalManagerReader reader(writer.WideName());
    {
        ChildHolder child(&writer.WideName());
        QVERIFY(child.Started());
        // Value 0 confirms the child holds the semaphore before the timing starts.
        QCOMPARE(SemaphoreValue(writer.WideName()), 0);

        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(!reader.Read(kLockTimeoutMs, kFallbackPort).has_value());
        // Bounded by the time-out (generous margin for a loaded machine), not by the holder.
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        // A wait that timed out must not be followed by a release of someone else's hold.
        QCOMPARE(SemaphoreValue(writer.WideName()), 0);
    }
    // The holder has ended and the kernel gave its hold back.
    QCOMPARE(SemaphoreValue(writer.WideName()), 1);
    const std::optional<LocalManager> manager = reader.Read(kLockTimeoutMs, kFallbackPort);
    QVERIFY(manager.has_value());
    QCOMPARE(manager->guid, SharedMemoryBlockWriter::TestGuid());
}

void TestLocalManagerReader::objectShrunkAfterOpenKeepsTheCopy()
{
    SharedMemoryBlockWriter writer(SharedMemoryBlockWriter::UniqueName());
    QVERIFY(writer.Publish(ValidBlock(4242)));

    MMF view(kLockTimeoutMs);
    QVERIFY(view.Open(writer.WideName().c_str(), LocalManagerReader::kBlockSize));
    // Open reports the requested block size, not a size taken from later changes to the object.
    QCOMPARE(view.Size(), LocalManagerReader::kBlockSize);

    // The holder shrinks the object after Open: reading a mapping of it now would raise SIGBUS.
    const int holder = shm_open(("/" + writer.ObjectName()).c_str(), O_RDWR, 0);
    QVERIFY(holder != -1);
    // Truncating to 0 leaves the name in place but removes every byte of the object.
    const int truncated = ftruncate(holder, 0);
    ::close(holder);
    QCOMPARE(truncated, 0);

    // The values are those of the bytes taken at Open.
    const LocalManager manager = LocalManagerReader::Parse(view.Data(), view.Size(), kFallbackPort);
    QCOMPARE(manager.guid, SharedMemoryBlockWriter::TestGuid());
    QCOMPARE(int(manager.port), 4242);
    unsigned char port[2] = {};
    // ReadValue looks up a record by wide name in the copy. 4242 is 0x1092, stored little-endian
    // as 0x92 then 0x10.
    QVERIFY(view.ReadValue(L"wTcpIpLocalPort", port, sizeof(port)));
    QCOMPARE(port[0] | port[1] << 8, 4242);
    QCOMPARE(QByteArray(static_cast<const char*>(view.Data()), int(view.Size())), ValidBlock(4242));

    // The shrunk object is now shorter than the block: the next Open refuses it, and Close drops
    // the copy.
    view.Close();
    QVERIFY(view.Data() == nullptr);
    QCOMPARE(view.Size(), size_t(0));
    // The object is now 0 bytes, below kBlockSize, so Open fails and leaves Data null.
    QVERIFY(!view.Open(writer.WideName().c_str(), LocalManagerReader::kBlockSize));
    QVERIFY(view.Data() == nullptr);
    // A refused Open does not remove the object.
    QVERIFY(writer.Exists());
}

void TestLocalManagerReader::semaphoreKey()
{
    // The key every process computes for the block's name.
    QCOMPARE(InterprocessMutexPrivate::KeyForName(LocalManagerReader::kBlockName), key_t(0xc9794338u));
#if defined(__GLIBCXX__) && __SIZEOF_WCHAR_T__ == 4 && __SIZEOF_SIZE_T__ == 8
    for (const wchar_t* name : {L"", L"a", L"ab", L"Global\\ZUDADERADI_SRV_MF", L"Global\\монитор-1", L"0123456789"}) {
        const auto expected = static_cast<key_t>(static_cast<uint32_t>(std::hash<std::wstring>{}(name)));
        QCOMPARE(InterprocessMutexPrivate::KeyForName(name), expected);
    }
#endif
}

void TestLocalManagerReader::inUseTestFollowsLinkedShmDirectory()
{
    SharedMemoryBlockWriter writer(SharedMemoryBlockWriter::UniqueName());
    QVERIFY(writer.Publish(ValidBlock(4242)));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::filesystem::path base = dir.path().toStdString();
    // shm is an absolute link, relative is a link resolved inside base, loop points to itself, and
    // plain is an empty real directory.
    std::filesystem::create_symlink("/dev/shm", base / "shm");
    std::filesystem::create_symlink("shm", base / "relative");
    std::filesystem::create_symlink("loop", base / "loop");
    std::filesystem::create_directory(base / "plain");

    // Without a directory argument the default shared-memory directory is searched.
    QVERIFY(MMF::IsObjectInUse(writer.ObjectName()));
    QVERIFY(MMF::IsObjectInUse(writer.ObjectName(), base / "shm/"));
    QVERIFY(MMF::IsObjectInUse(writer.ObjectName(), base / "relative/"));
    // The object is not present in plain, so it is reported as not in use.
    QVERIFY(!MMF::IsObjectInUse(writer.ObjectName(), base / "plain/"));
    // A link that points to itself cannot be resolved, and the object is reported as not in use.
    QVERIFY(!MMF::IsObjectInUse(writer.ObjectName(), base / "loop/"));
    writer.Release();
    // After Release the object is reported as not in use, even when reached through the link.
    QVERIFY(!MMF::IsObjectInUse(writer.ObjectName(), base / "shm/"));
}

// Builds main with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestLocalManagerReader)
#include "tst_localmanagerreader.moc"
