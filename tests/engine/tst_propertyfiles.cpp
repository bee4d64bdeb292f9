/*
 * Tests saving and loading CServiceProperties as three text files, Service, Monitoring and Log,
 * under a root folder that each case points into a fresh temporary folder through
 * SetPropertiesRootForTests. The files hold Key=Value lines: a load keeps defaults for values it
 * refuses and writes a file back only when it changed something, while a file whose values all
 * pass is left byte for byte. Other cases drive the save through failures and odd files: a size
 * limit that fails a write part way, a directory or a loop of links where a file should be, a
 * FIFO, symbolic and hard links, and a child process that saves as an unprivileged user.
 */
#include "engine/Properties.h"
#include "engine/PropertyFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Exact bytes written for default properties: keys in the order the writer uses, each line ended
// by a line feed, an empty list or path written as nothing after '='.
const QByteArray g_defaultService = "Enabled=0\nBroadcastPort=5555\nTcpPort=5555\n";
const QByteArray g_defaultMonitoring =
    "Enabled=0\nSearchPort=22222\nDatagramSendInterval=20\nUseMonitoringAddrs=0\nMonitoringAddrs=\n";
const QByteArray g_defaultLog = "Lifetime=30\nPath=\n";

void WriteBytes(const fs::path& path, const QByteArray& bytes)
{
    // trunc drops any old content. A failing QVERIFY here returns only from this helper, and the
    // calling case goes on.
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    file.write(bytes.constData(), bytes.size());
    QVERIFY(file.good());
}

// Empty when the file cannot be read.
QByteArray ReadBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::in | std::ios::binary);
    // A stream that failed to open yields no characters, so a missing file and an empty one
    // compare the same.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return QByteArray(text.data(), int(text.size()));
}

QStringList Entries(const fs::path& folder)
{
    QStringList names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.append(QString::fromStdString(entry.path().filename().native()));
    names.sort();
    return names;
}

QString Addresses(const std::vector<NetworkAddress>& addresses)
{
    QStringList texts;
    for (const NetworkAddress& address : addresses)
        texts.append(QString::fromStdString(address.ToString()));
    return texts.join(';');
}

// Every field differs from the defaults, several at the edge of their accepted range: port 65535,
// search port 1, interval 600 (601 is refused), lifetime 2147483647 (one more is refused), and a
// path with non-ASCII letters and '='.
CServiceProperties Changed()
{
    CServiceProperties properties;
    properties.service.Enabled = true;
    properties.service.TcpPort = 6000;
    properties.service.BroadcastPort = 65535;
    properties.monitor.Enabled = true;
    properties.monitor.SearchPort = 1;
    properties.monitor.DatagramSendInterval = 600;
    properties.monitor.UseMonitoringAddrs = true;
    properties.monitor.MonitoringAddrs = {NetworkAddress::FromString("10.0.0.0/8"),
                                          NetworkAddress::FromString("192.168.1.5")};
    properties.log.Lifetime = 2147483647;
    properties.log.Path = "/var/log/журнал=1";
    return properties;
}

// BroadcastPort is written before TcpPort, in the writer's order rather than the order the fields
// are set above.
const QByteArray g_changedService = "Enabled=1\nBroadcastPort=65535\nTcpPort=6000\n";
const QByteArray g_changedMonitoring = "Enabled=1\nSearchPort=1\nDatagramSendInterval=600\nUseMonitoringAddrs=1\n"
                                       "MonitoringAddrs=10.0.0.0/8;192.168.1.5\n";
const QByteArray g_changedLog = "Lifetime=2147483647\nPath=/var/log/журнал=1\n";

// Lets writes grow a file only up to a few bytes while it lives; a write beyond fails with EFBIG
// instead of raising SIGXFSZ. Root cannot be refused a file, but it can be held to this limit.
class CFileSizeLimit
{
public:
    // SIGXFSZ is ignored before the limit is set, so a write beyond it fails with EFBIG rather
    // than killing the process. Only the soft limit changes; the hard limit is kept, so the
    // destructor may raise it back. The limit holds for the whole process.
    explicit CFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~CFileSizeLimit()
    {
        // The limit is restored before the handler, so no write can cross the limit while the
        // signal again has its old action.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // False when setrlimit refused the value; the cases check this before relying on the limit.
    bool IsSet() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_set = false;
};

// Ids named nobody and nogroup in this file; the child takes them as its identity, and the rows
// use them as owners.
const uid_t g_nobody = 65534;
const gid_t g_nogroup = 65534;

// Saves as nobody:nogroup, in a child process that gives up root first: the Manager's files are
// saved by whoever runs the monitor. Nothing when the child could not become nobody or report.
std::optional<int> SaveAsNobody(const CServiceProperties& properties)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // Groups are dropped first, then the group id, then the user id: once the user id is no
        // longer root, the process could no longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(g_nogroup, g_nogroup, g_nogroup) != 0
            || ::setresuid(g_nobody, g_nobody, g_nobody) != 0)
            ::_exit(1);
        // The result travels to the parent as a raw int through the pipe. _exit skips the exit
        // handlers and Qt cleanup that the forked copy would otherwise run twice.
        const int result = SaveProperties(properties);
        ::_exit(::write(ends[1], &result, sizeof result) == ssize_t(sizeof result) ? 0 : 1);
    }
    ::close(ends[1]);
    int result = 0;
    const bool read = child > 0 && ::read(ends[0], &result, sizeof result) == ssize_t(sizeof result);
    ::close(ends[0]);
    int status = 0;
    // No value if the fork failed, the child did not exit with status 0, or the int did not arrive
    // whole. A nonzero result that arrived, such as EACCES, is a report like any other.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0
        || !read)
        return std::nullopt;
    return result;
}

// Whether a user of no group of the folder's may pass through every folder down to it.
bool OthersMayReach(const fs::path& folder)
{
    fs::path path;
    // Iterates the path's parts from the root folder down, joining them one by one and requiring
    // the search bit for others at each step; a folder that cannot be stat'ed counts as not
    // reachable.
    for (const fs::path& part : folder) {
        path /= part;
        struct stat status{};
        if (::stat(path.c_str(), &status) != 0 || !(status.st_mode & S_IXOTH))
            return false;
    }
    return true;
}

} // namespace

class TestPropertyFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void managerRootByDefault();
    void noRootWritesDefaults();
    void saveWritesExactBytesAndLoadReadsThem();
    void service_data();
    void service();
    void monitoring_data();
    void monitoring();
    void log_data();
    void log();
    void logPathThatCannotBeReadBackRefused_data();
    void logPathThatCannotBeReadBackRefused();
    void writeFailingHalfWayLeavesOldFile();
    void directoryInTheWayStopsLaterFiles();
    void rootCannotBeCreated();
    void rewriteKeepsOwnerAndMode();
    void linkedFileStaysLinked_data();
    void linkedFileStaysLinked();
    void loopOfLinksRefused();
    void fifoWrittenNotReplaced();
    void saveByAnotherUser_data();
    void saveByAnotherUser();

private:
    fs::path Root() const { return m_root; }

    // Owns the temporary folder; reset in init and cleanup, which removes the folder and
    // everything in it.
    QScopedPointer<QTemporaryDir> m_folder;
    fs::path m_root;
};

// Every case runs in a folder of its own, which holds no root folder at first.
void TestPropertyFiles::init()
{
    m_folder.reset(new QTemporaryDir);
    QVERIFY(m_folder->isValid());
    // The root's name holds non-ASCII letters and a space, so every path the code builds must
    // carry them through unchanged.
    m_root = fs::path(m_folder->path().toStdString()) / "Менеджер защиты";
    SetPropertiesRootForTests(m_root);
}

void TestPropertyFiles::cleanup()
{
    // The empty path restores the default root before the folder is removed, so nothing later
    // writes into a deleted folder.
    SetPropertiesRootForTests(fs::path());
    m_folder.reset();
}

void TestPropertyFiles::managerRootByDefault()
{
    SetPropertiesRootForTests(fs::path());
    // Without an override the default root is a fixed path under /etc.
    QCOMPARE(QString::fromStdString(PropertiesRoot().native()), QStringLiteral("/etc/Talvex-Morrind/Vantrel-II/Менеджер защиты"));
    // The size counts bytes of the UTF-8 text: 31 ASCII bytes, 14 Cyrillic letters at two bytes
    // each and one space make 60, so the encoding is pinned as well as the characters.
    QCOMPARE(PropertiesRoot().native().size(), std::size_t(60));
}

void TestPropertyFiles::noRootWritesDefaults()
{
    // The root folder does not exist yet; the load returns defaults and creates the folder and all
    // three files.
    const CServiceProperties properties = LoadProperties();
    QCOMPARE(properties.service.Enabled, false);
    QCOMPARE(properties.service.TcpPort, static_cast<unsigned short>(5555));
    QCOMPARE(properties.service.BroadcastPort, static_cast<unsigned short>(5555));
    QCOMPARE(properties.monitor.SearchPort, static_cast<unsigned short>(22222));
    QCOMPARE(properties.monitor.DatagramSendInterval, 20u);
    QCOMPARE(properties.log.Lifetime, 30u);

    QCOMPARE(Entries(Root()), QStringList({"Log", "Monitoring", "Service"}));
    QCOMPARE(ReadBytes(Root() / "Service"), g_defaultService);
    QCOMPARE(ReadBytes(Root() / "Monitoring"), g_defaultMonitoring);
    QCOMPARE(ReadBytes(Root() / "Log"), g_defaultLog);
}

void TestPropertyFiles::saveWritesExactBytesAndLoadReadsThem()
{
    const CServiceProperties changed = Changed();
    // Saving the changed values writes exactly the expected bytes, with no other file left in the
    // folder.
    QCOMPARE(SaveProperties(changed), 0);
    QCOMPARE(Entries(Root()), QStringList({"Log", "Monitoring", "Service"}));
    QCOMPARE(ReadBytes(Root() / "Service"), g_changedService);
    QCOMPARE(ReadBytes(Root() / "Monitoring"), g_changedMonitoring);
    QCOMPARE(ReadBytes(Root() / "Log"), g_changedLog);

    const CServiceProperties read = LoadProperties();
    QCOMPARE(read.service.Enabled, true);
    QCOMPARE(read.service.TcpPort, static_cast<unsigned short>(6000));
    QCOMPARE(read.service.BroadcastPort, static_cast<unsigned short>(65535));
    QCOMPARE(read.monitor.Enabled, true);
    QCOMPARE(read.monitor.SearchPort, static_cast<unsigned short>(1));
    QCOMPARE(read.monitor.DatagramSendInterval, 600u);
    QCOMPARE(read.monitor.UseMonitoringAddrs, true);
    QVERIFY(read.monitor.MonitoringAddrs == changed.monitor.MonitoringAddrs);
    QCOMPARE(read.log.Lifetime, 2147483647u);
    QVERIFY(read.log.Path == changed.log.Path);
    // Everything was accepted: nothing was written back.
    QCOMPARE(ReadBytes(Root() / "Service"), g_changedService);
    QCOMPARE(ReadBytes(Root() / "Monitoring"), g_changedMonitoring);
    QCOMPARE(ReadBytes(Root() / "Log"), g_changedLog);

    // Saving defaults over the changed files rewrites all three back to the default bytes.
    QCOMPARE(SaveProperties(CServiceProperties()), 0);
    QCOMPARE(ReadBytes(Root() / "Service"), g_defaultService);
    QCOMPARE(ReadBytes(Root() / "Monitoring"), g_defaultMonitoring);
    QCOMPARE(ReadBytes(Root() / "Log"), g_defaultLog);
}

void TestPropertyFiles::service_data()
{
    // after is the file once the load is done: a refused or missing value is replaced by its
    // default and the whole file is rewritten in the writer's form, while a file whose values all
    // pass keeps its bytes, even when not in that form.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("tcpPort");
    QTest::addColumn<QByteArray>("after"); // the file after the load

    const QByteArray good = "Enabled=1\nBroadcastPort=5555\nTcpPort=6000\n";
    const QByteArray defaultPort = "Enabled=1\nBroadcastPort=5555\nTcpPort=5555\n";
    const auto withPort = [](const QByteArray& line) { return "Enabled=1\nBroadcastPort=5555\n" + line; };

    QTest::newRow("accepted") << good << true << 6000 << good;
    // chopped(1) removes the final line feed.
    QTest::newRow("last line without line feed") << good.chopped(1) << true << 6000 << good.chopped(1);
    // Ports outside 1 to 65535 are refused, as are trailing spaces, hexadecimal and an empty
    // value; a leading space and a plus sign are accepted.
    QTest::newRow("port 0") << withPort("TcpPort=0\n") << true << 5555 << defaultPort;
    QTest::newRow("port 70000") << withPort("TcpPort=70000\n") << true << 5555 << defaultPort;
    QTest::newRow("port -1") << withPort("TcpPort=-1\n") << true << 5555 << defaultPort;
    QTest::newRow("space after the number") << withPort("TcpPort=6000 \n") << true << 5555 << defaultPort;
    QTest::newRow("space before the number") << withPort("TcpPort= 6000\n") << true << 6000 << withPort("TcpPort= 6000\n");
    QTest::newRow("sign") << withPort("TcpPort=+6000\n") << true << 6000 << withPort("TcpPort=+6000\n");
    QTest::newRow("hexadecimal") << withPort("TcpPort=0x1770\n") << true << 5555 << defaultPort;
    // 4294973296 is 2^32 + 6000, so a reader that wrapped to 32 bits would see 6000; the value is
    // refused instead.
    QTest::newRow("beyond int") << withPort("TcpPort=4294973296\n") << true << 5555 << defaultPort;
    QTest::newRow("empty value") << withPort("TcpPort=\n") << true << 5555 << defaultPort;
    QTest::newRow("zero byte after the number")
        << withPort(QByteArray("TcpPort=6000\0x\n", 15)) << true << 5555 << defaultPort;
    // Keys match only exactly: no spaces around '=' and no change of case.
    QTest::newRow("spaces around =") << withPort("TcpPort = 6000\n") << true << 5555 << defaultPort;
    QTest::newRow("key in other case") << withPort("tcpport=6000\n") << true << 5555 << defaultPort;
    QTest::newRow("line missing") << withPort("") << true << 5555 << defaultPort;
    // Of two lines with the same key, the first counts, and the file is kept since its value
    // passes.
    QTest::newRow("first of two lines counts")
        << withPort("TcpPort=6000\nTcpPort=7000\n") << true << 6000 << withPort("TcpPort=6000\nTcpPort=7000\n");
    // A refused first TcpPort forces a rewrite, which keeps only the known keys, once each, and
    // drops blank lines and lines with no '='.
    QTest::newRow("rewrite drops unknown and repeated keys")
        << QByteArray("Extra=1\nEnabled=1\nTcpPort=0\nTcpPort=6000\nBroadcastPort=5555\n\nno equals sign\n") << true
        << 5555 << defaultPort;
    // An Enabled value other than 0 or 1 reads as off and is rewritten as 0; the accepted port
    // stays.
    QTest::newRow("switch 2") << QByteArray("Enabled=2\nBroadcastPort=5555\nTcpPort=6000\n") << false << 6000
                              << QByteArray("Enabled=0\nBroadcastPort=5555\nTcpPort=6000\n");
    // Windows line ends keep the Manager's real settings; such a file is left as it is.
    QTest::newRow("windows line ends") << QByteArray("Enabled=1\r\nBroadcastPort=5556\r\nTcpPort=6000\r\n") << true
                                       << 6000 << QByteArray("Enabled=1\r\nBroadcastPort=5556\r\nTcpPort=6000\r\n");
    // Only one carriage return before the line feed is dropped, so the value keeps the other one
    // and is refused.
    QTest::newRow("two carriage returns") << QByteArray("Enabled=1\r\nBroadcastPort=5555\r\nTcpPort=6000\r\r\n")
                                          << true << 5555 << defaultPort;
    // A null array means no file is written at all, unlike an empty one.
    QTest::newRow("no file") << QByteArray() << false << 5555 << g_defaultService;
}

void TestPropertyFiles::service()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, enabled);
    QFETCH(int, tcpPort);
    QFETCH(QByteArray, after);
    fs::create_directories(Root());
    // isNull, not isEmpty, tells the "no file" row apart from an empty file.
    if (!stored.isNull())
        WriteBytes(Root() / "Service", stored);

    const CServiceProperties properties = LoadProperties();
    QCOMPARE(properties.service.Enabled, enabled);
    QCOMPARE(int(properties.service.TcpPort), tcpPort);
    QCOMPARE(ReadBytes(Root() / "Service"), after);
    // The other two files were missing and hold the defaults now.
    QCOMPARE(ReadBytes(Root() / "Monitoring"), g_defaultMonitoring);
    QCOMPARE(ReadBytes(Root() / "Log"), g_defaultLog);
}

void TestPropertyFiles::monitoring_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<unsigned int>("interval");
    QTest::addColumn<QString>("addresses");
    QTest::addColumn<QByteArray>("after");

    // Builds a Monitoring file with Enabled=1 and the default search port; addresses is appended
    // as given, so it may be absent.
    const auto file = [](const QByteArray& interval, const QByteArray& use, const QByteArray& addresses) {
        return "Enabled=1\nSearchPort=22222\nDatagramSendInterval=" + interval + "\nUseMonitoringAddrs=" + use + "\n"
               + addresses;
    };
    // The rewritten form of the defaults with monitoring on: interval 20, the list off and written
    // empty.
    const QByteArray noList = file("20", "0", "MonitoringAddrs=\n");

    // Intervals from 0 to 600 pass; 601 is refused, so the file is rewritten with 20.
    QTest::newRow("interval 600") << file("600", "0", "") << 600u << "" << file("600", "0", "");
    QTest::newRow("interval 0") << file("0", "0", "") << 0u << "" << file("0", "0", "");
    QTest::newRow("interval 601") << file("601", "0", "") << 20u << "" << noList;
    // The search port 0 is refused; the rewrite also adds the MonitoringAddrs line missing from
    // the stored file.
    QTest::newRow("search port 0") << QByteArray("Enabled=1\nSearchPort=0\nDatagramSendInterval=20\nUseMonitoringAddrs=0\n")
                                   << 20u << "" << noList;
    QTest::newRow("two networks")
        << file("20", "1", "MonitoringAddrs=10.0.0.0/8;192.168.1.5\n") << 20u << "10.0.0.0/8;192.168.1.5"
        << file("20", "1", "MonitoringAddrs=10.0.0.0/8;192.168.1.5\n");
    // With the list in use, a missing MonitoringAddrs line forces a rewrite with an empty list.
    QTest::newRow("list in use but missing")
        << file("20", "1", "") << 20u << "" << file("20", "1", "MonitoringAddrs=\n");
    QTest::newRow("empty piece") << file("20", "1", "MonitoringAddrs=10.0.0.1;;10.0.0.2\n") << 20u
                                 << "10.0.0.1;0.0.0.0;10.0.0.2" << file("20", "1", "MonitoringAddrs=10.0.0.1;;10.0.0.2\n");
    // With the list off, pieces are not read, whatever they hold.
    QTest::newRow("list not in use is not read")
        << file("20", "0", "MonitoringAddrs=10.0.0.1;;10.0.0.2\n") << 20u << ""
        << file("20", "0", "MonitoringAddrs=10.0.0.1;;10.0.0.2\n");
    // A separator at the end adds no piece, while one at the start adds an empty piece, read as
    // 0.0.0.0.
    QTest::newRow("separator at the end adds nothing")
        << file("20", "1", "MonitoringAddrs=10.0.0.1;\n") << 20u << "10.0.0.1" << file("20", "1", "MonitoringAddrs=10.0.0.1;\n");
    QTest::newRow("leading separator") << file("20", "1", "MonitoringAddrs=;10.0.0.1\n") << 20u << "0.0.0.0;10.0.0.1"
                                       << file("20", "1", "MonitoringAddrs=;10.0.0.1\n");
    QTest::newRow("empty list") << file("20", "1", "MonitoringAddrs=\n") << 20u << ""
                                << file("20", "1", "MonitoringAddrs=\n");
    QTest::newRow("windows line ends")
        << QByteArray("Enabled=1\r\nSearchPort=22222\r\nDatagramSendInterval=30\r\nUseMonitoringAddrs=1\r\n"
                      "MonitoringAddrs=10.0.0.0/8\r\n")
        << 30u << "10.0.0.0/8"
        << QByteArray("Enabled=1\r\nSearchPort=22222\r\nDatagramSendInterval=30\r\nUseMonitoringAddrs=1\r\n"
                      "MonitoringAddrs=10.0.0.0/8\r\n");
    // A rewrite keeps what was read: a piece that is no address comes back as 0.0.0.0.
    QTest::newRow("rewrite with a bad piece")
        << QByteArray("Enabled=1\nSearchPort=0\nDatagramSendInterval=20\nUseMonitoringAddrs=1\n"
                      "MonitoringAddrs=10.0.0.0/8;bogus\n")
        << 20u << "10.0.0.0/8;0.0.0.0" << file("20", "1", "MonitoringAddrs=10.0.0.0/8;0.0.0.0\n");
    // The refused interval forces a rewrite, and a list that is off is written empty.
    QTest::newRow("rewrite drops a list not in use")
        << QByteArray("Enabled=1\nSearchPort=22222\nDatagramSendInterval=601\nUseMonitoringAddrs=0\n"
                      "MonitoringAddrs=10.0.0.1\n")
        << 20u << "" << noList;
}

void TestPropertyFiles::monitoring()
{
    QFETCH(QByteArray, stored);
    QFETCH(unsigned int, interval);
    QFETCH(QString, addresses);
    QFETCH(QByteArray, after);
    fs::create_directories(Root());
    WriteBytes(Root() / "Monitoring", stored);

    const CServiceProperties properties = LoadProperties();
    // Every row stores Enabled=1.
    QCOMPARE(properties.monitor.Enabled, true);
    QCOMPARE(properties.monitor.DatagramSendInterval, interval);
    QCOMPARE(Addresses(properties.monitor.MonitoringAddrs), addresses);
    QCOMPARE(ReadBytes(Root() / "Monitoring"), after);
}

void TestPropertyFiles::log_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("after");

    // Path takes everything after the first '=' as it is: spaces, further '=' and ';' included,
    // and the order of keys does not matter.
    const QByteArray good = "Lifetime=45\nPath=/var/log/vnt\n";
    QTest::newRow("accepted") << good << QByteArray("/var/log/vnt") << good;
    QTest::newRow("empty path") << QByteArray("Lifetime=45\nPath=\n") << QByteArray("") << QByteArray("Lifetime=45\nPath=\n");
    QTest::newRow("path kept as written")
        << QByteArray("Path= /a=b ;c\nLifetime=45\n") << QByteArray(" /a=b ;c") << QByteArray("Path= /a=b ;c\nLifetime=45\n");
    QTest::newRow("Cyrillic path") << QByteArray("Lifetime=45\nPath=/var/журнал\n") << QByteArray("/var/журнал")
                                   << QByteArray("Lifetime=45\nPath=/var/журнал\n");
    // A missing Path forces a rewrite with an empty one; the lifetime of 45 is kept.
    QTest::newRow("path missing") << QByteArray("Lifetime=45\n") << QByteArray("") << QByteArray("Lifetime=45\nPath=\n");
    // 2147483648 is one above the largest int and is refused, so the lifetime falls back to 30.
    QTest::newRow("lifetime beyond int") << QByteArray("Lifetime=2147483648\nPath=/x\n") << QByteArray("/x")
                                         << QByteArray("Lifetime=30\nPath=/x\n");
    QTest::newRow("windows line ends") << QByteArray("Lifetime=45\r\nPath=/var/log/vnt\r\n") << QByteArray("/var/log/vnt")
                                       << QByteArray("Lifetime=45\r\nPath=/var/log/vnt\r\n");
    // Only the one carriage return of the line end is dropped: any other stays part of the path,
    // and the Manager keeps its log path.
    QTest::newRow("carriage return inside the path")
        << QByteArray("Lifetime=45\nPath=/var/log\rx\n") << QByteArray("/var/log\rx")
        << QByteArray("Lifetime=45\nPath=/var/log\rx\n");
    QTest::newRow("carriage return inside, windows line ends")
        << QByteArray("Lifetime=45\r\nPath=/var/log\rx\r\n") << QByteArray("/var/log\rx")
        << QByteArray("Lifetime=45\r\nPath=/var/log\rx\r\n");
    // Only the carriage return right before the line feed is dropped; the one before it stays at
    // the end of the path.
    QTest::newRow("two carriage returns at the end")
        << QByteArray("Lifetime=45\nPath=/var/log\r\r\n") << QByteArray("/var/log\r")
        << QByteArray("Lifetime=45\nPath=/var/log\r\r\n");
}

void TestPropertyFiles::log()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, after);
    fs::create_directories(Root());
    WriteBytes(Root() / "Log", stored);

    const CServiceProperties properties = LoadProperties();
    // Compared through the native bytes, so non-ASCII letters and carriage returns are checked
    // exactly.
    QCOMPARE(QByteArray::fromStdString(properties.log.Path.native()), path);
    QCOMPARE(ReadBytes(Root() / "Log"), after);
}

void TestPropertyFiles::logPathThatCannotBeReadBackRefused_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("refused");
    // A line feed would split the Log line when read back, leaving a shorter path and, in the
    // first row, a stray key.
    QTest::newRow("line feed") << QByteArray("/var/log\nTcpPort=1") << true;
    QTest::newRow("line feed at the end") << QByteArray("/var/log\n") << true;
    // A path ending in a carriage return would lose it on reading, since the reader drops one
    // right before the line feed.
    QTest::newRow("carriage return at the end") << QByteArray("/var/log\r") << true;
    QTest::newRow("only a carriage return") << QByteArray("\r") << true;
    // A carriage return anywhere else reads back unchanged, so it is accepted.
    QTest::newRow("carriage return inside") << QByteArray("/var\rlog") << false;
    QTest::newRow("carriage return first") << QByteArray("\r/var/log") << false;
}

// A path that would come back otherwise is refused and nothing is written: not even the files
// before the log, which would then disagree with it. Any other path is stored and read back.
void TestPropertyFiles::logPathThatCannotBeReadBackRefused()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, refused);
    // Default files are saved first, so there is old content to check for being left alone.
    QCOMPARE(SaveProperties(CServiceProperties()), 0);

    CServiceProperties properties = Changed();
    properties.log.Path = path.toStdString();
    if (refused) {
        QCOMPARE(SaveProperties(properties), EINVAL);
        QCOMPARE(ReadBytes(Root() / "Service"), g_defaultService);
        QCOMPARE(ReadBytes(Root() / "Monitoring"), g_defaultMonitoring);
        QCOMPARE(ReadBytes(Root() / "Log"), g_defaultLog);
        return;
    }
    QCOMPARE(SaveProperties(properties), 0);
    // The path is written unchanged after Path=; the load reads it back whole and, finding every
    // value valid, leaves the file as written.
    const QByteArray log = "Lifetime=2147483647\nPath=" + path + "\n";
    QCOMPARE(ReadBytes(Root() / "Log"), log);
    QCOMPARE(QByteArray::fromStdString(LoadProperties().log.Path.native()), path);
    QCOMPARE(ReadBytes(Root() / "Log"), log);
}

// The new "Service" gets only a few bytes on disk before the write fails: the Manager keeps its
// old file whole, the half-written one is gone, and the files after it are not touched.
void TestPropertyFiles::writeFailingHalfWayLeavesOldFile()
{
    QCOMPARE(SaveProperties(CServiceProperties()), 0);

    int result = 0;
    {
        // 16 bytes is well below the 43 bytes of the changed Service text, so the write of the
        // first file fails. The limit ends with the block, before anything else is written.
        CFileSizeLimit limit(16);
        QVERIFY(limit.IsSet());
        result = SaveProperties(Changed());
    }
    // The save stops at Service with EFBIG, and no extra file is left in the folder.
    QCOMPARE(result, EFBIG);
    QCOMPARE(Entries(Root()), QStringList({"Log", "Monitoring", "Service"}));
    QCOMPARE(ReadBytes(Root() / "Service"), g_defaultService);
    QCOMPARE(ReadBytes(Root() / "Monitoring"), g_defaultMonitoring);
    QCOMPARE(ReadBytes(Root() / "Log"), g_defaultLog);

    // A load that must write back fails the same way and says nothing.
    WriteBytes(Root() / "Service", "Enabled=1\nBroadcastPort=5555\nTcpPort=0\n");
    {
        CFileSizeLimit limit(16);
        QVERIFY(limit.IsSet());
        // The load still returns the default port even though its write-back failed under the
        // limit.
        QCOMPARE(int(LoadProperties().service.TcpPort), 5555);
    }
    QCOMPARE(ReadBytes(Root() / "Service"), QByteArray("Enabled=1\nBroadcastPort=5555\nTcpPort=0\n"));
    QCOMPARE(Entries(Root()), QStringList({"Log", "Monitoring", "Service"}));
}

// A directory where "Monitoring" should be: "Service" is written, the error is returned, and
// "Log" after it keeps its old bytes.
void TestPropertyFiles::directoryInTheWayStopsLaterFiles()
{
    QCOMPARE(SaveProperties(CServiceProperties()), 0);
    // An empty directory takes the place of the Monitoring file.
    fs::remove(Root() / "Monitoring");
    fs::create_directory(Root() / "Monitoring");

    // Files are saved in the order Service, Monitoring, Log, and the save stops at the first
    // error, so Service is new and Log keeps its old bytes.
    QCOMPARE(SaveProperties(Changed()), EISDIR);
    QCOMPARE(ReadBytes(Root() / "Service"), g_changedService);
    QVERIFY(fs::is_directory(Root() / "Monitoring"));
    QVERIFY(fs::is_empty(Root() / "Monitoring"));
    QCOMPARE(ReadBytes(Root() / "Log"), g_defaultLog);
    QCOMPARE(Entries(Root()), QStringList({"Log", "Monitoring", "Service"}));

    // Loading reads what it can and leaves the directory alone.
    const CServiceProperties read = LoadProperties();
    QCOMPARE(int(read.service.TcpPort), 6000);
    // Monitoring could not be read, so its default search port is returned.
    QCOMPARE(int(read.monitor.SearchPort), 22222);
    QCOMPARE(Entries(Root()), QStringList({"Log", "Monitoring", "Service"}));
}

// A file where the root folder should be.
void TestPropertyFiles::rootCannotBeCreated()
{
    // A regular file takes the place of the root folder, so no file can be created under it.
    WriteBytes(Root(), "not a folder");
    QVERIFY(SaveProperties(Changed()) != 0);

    const CServiceProperties read = LoadProperties();
    // The load returns all defaults and leaves that file as it was.
    QVERIFY(read == CServiceProperties());
    QCOMPARE(int(read.service.TcpPort), 5555);
    QCOMPARE(ReadBytes(Root()), QByteArray("not a folder"));
}

// The Manager may read its files as another user: a file replaced keeps its owner and mode.
void TestPropertyFiles::rewriteKeepsOwnerAndMode()
{
    QCOMPARE(SaveProperties(CServiceProperties()), 0);
    const fs::path service = Root() / "Service";
    // A mode other than the one a new file would get, so the check shows it was carried over.
    QCOMPARE(::chmod(service.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    // Only root may give a file away, so the owner is changed, and checked, only when running as
    // root.
    if (root)
        QCOMPARE(::chown(service.c_str(), 4321, 4322), 0);

    QCOMPARE(SaveProperties(Changed()), 0);
    QCOMPARE(ReadBytes(service), g_changedService);
    struct stat status{};
    QCOMPARE(::stat(service.c_str(), &status), 0);
    // Only the permission bits are compared; the file type bits are masked off.
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    if (root) {
        QCOMPARE(status.st_uid, uid_t(4321));
        QCOMPARE(status.st_gid, gid_t(4322));
    }
}

void TestPropertyFiles::linkedFileStaysLinked_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("absolute link") << "absolute";
    QTest::newRow("relative link") << "relative";
    QTest::newRow("link to a link") << "chain";
    QTest::newRow("link to a missing file") << "missing";
}

// "Service" is a link to a file kept in another folder: a save and a load's write-back replace
// that file and leave the link as it was, with nothing left over in either folder.
void TestPropertyFiles::linkedFileStaysLinked()
{
    QFETCH(QString, kind);
    fs::create_directories(Root());
    const fs::path kept = fs::path(m_folder->path().toStdString()) / "kept";
    fs::create_directories(kept);
    const fs::path real = kept / "Service";
    const fs::path link = Root() / "Service";
    QStringList keptEntries = {"Service"};
    // For "missing" the link's target does not exist yet, and the save must create it through the
    // link.
    if (kind != "missing")
        WriteBytes(real, g_defaultService);
    if (kind == "relative") {
        // Resolved from the root folder: up to the temporary folder, then into kept.
        fs::create_symlink("../kept/Service", link);
    } else if (kind == "chain") {
        // A link inside kept whose relative text Service names the real file beside it; the root's
        // Service points at this link.
        fs::create_symlink("Service", kept / "Service link");
        fs::create_symlink(kept / "Service link", link);
        keptEntries.append("Service link");
    } else {
        fs::create_symlink(real, link);
    }
    // The link text is recorded so the check fails if the save replaces the link, even with one to
    // the same target.
    const fs::path linkText = fs::read_symlink(link);

    QCOMPARE(SaveProperties(Changed()), 0);
    QVERIFY(fs::is_symlink(link));
    QCOMPARE(fs::read_symlink(link), linkText);
    QCOMPARE(ReadBytes(real), g_changedService);
    // Only the real file, plus the middle link for "chain", remains in kept: no leftover file
    // beside the target.
    QCOMPARE(Entries(kept), keptEntries);
    QCOMPARE(Entries(Root()), QStringList({"Log", "Monitoring", "Service"}));

    // A stored TcpPort of 0 makes the load write back, which must also go through the link.
    WriteBytes(real, "Enabled=1\nBroadcastPort=5555\nTcpPort=0\n");
    QCOMPARE(int(LoadProperties().service.TcpPort), 5555);
    QVERIFY(fs::is_symlink(link));
    QCOMPARE(fs::read_symlink(link), linkText);
    QCOMPARE(ReadBytes(real), QByteArray("Enabled=1\nBroadcastPort=5555\nTcpPort=5555\n"));
    QCOMPARE(Entries(kept), keptEntries);
}

// Links that lead back to themselves name no file: the save stops there and changes nothing.
void TestPropertyFiles::loopOfLinksRefused()
{
    fs::create_directories(Root());
    // A link named Service that points to itself.
    fs::create_symlink("Service", Root() / "Service");
    QCOMPARE(SaveProperties(Changed()), ELOOP);
    QVERIFY(fs::is_symlink(Root() / "Service"));
    // The save stops at Service: no Monitoring or Log file is created.
    QCOMPARE(Entries(Root()), QStringList({"Service"}));
}

// "Service" is a FIFO that someone reads: the text goes through it and it stays a FIFO. With no
// reader the save is refused at once instead of waiting for one.
void TestPropertyFiles::fifoWrittenNotReplaced()
{
    fs::create_directories(Root());
    const fs::path service = Root() / "Service";
    QCOMPARE(::mkfifo(service.c_str(), 0600), 0);

    // With no reader the save fails with ENXIO, the error a non-blocking open for writing of a
    // FIFO gives on POSIX, and creates no other file.
    QCOMPARE(SaveProperties(Changed()), ENXIO);
    QVERIFY(fs::is_fifo(service));
    QCOMPARE(Entries(Root()), QStringList({"Service"}));

    // Opened non-blocking so the open does not wait for a writer; the guard below closes it on any
    // exit, a failed check included.
    const int reader = ::open(service.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    // The text goes into the pipe, where it waits for this reader, and the save goes on to write
    // Monitoring and Log as usual.
    QCOMPARE(SaveProperties(Changed()), 0);
    QVERIFY(fs::is_fifo(service));
    // A single read of up to 4096 bytes, well above the size of one file's text, takes what the
    // save wrote.
    QByteArray received(4096, '\0');
    const ssize_t count = ::read(reader, received.data(), size_t(received.size()));
    QVERIFY(count >= 0);
    received.resize(int(count));
    QCOMPARE(received, g_changedService);
    QCOMPARE(ReadBytes(Root() / "Monitoring"), g_changedMonitoring);
    QCOMPARE(Entries(Root()), QStringList({"Log", "Monitoring", "Service"}));
}

void TestPropertyFiles::saveByAnotherUser_data()
{
    QTest::addColumn<uint>("folderUid");
    QTest::addColumn<uint>("folderGid");
    QTest::addColumn<uint>("folderMode");
    QTest::addColumn<uint>("fileUid");
    QTest::addColumn<uint>("fileGid");
    QTest::addColumn<uint>("fileMode");
    // The second name lies in the temporary folder, outside the root folder.
    QTest::addColumn<bool>("secondLink"); // each file has another name outside the folder
    QTest::addColumn<int>("result"); // the files hold the new text when 0, the old one otherwise
    QTest::addColumn<bool>("sameFile"); // the file was rewritten in place, not replaced

    // The folder refuses new names, but the files themselves may be written.
    QTest::newRow("folder closed, files open to the group")
        << 0u << 0u << 0755u << 0u << uint(g_nogroup) << 0664u << false << 0 << true;
    // The folder would take a new file, but the files refuse the caller: they stay as they are.
    QTest::newRow("folder open, files closed")
        << 0u << uint(g_nogroup) << 0775u << 0u << 0u << 0644u << false << EACCES << true;
    // A replacement could not be given back to root: the files keep their owner.
    QTest::newRow("files of another owner open to the group")
        << 0u << uint(g_nogroup) << 0775u << 0u << uint(g_nogroup) << 0664u << false << 0 << true;
    // A replacement would part each file from its other name.
    QTest::newRow("second hard link") << uint(g_nobody) << uint(g_nogroup) << 0755u << uint(g_nobody)
                                      << uint(g_nogroup) << 0644u << true << 0 << true;
    // Nothing is lost by a replacement: the files are replaced whole.
    QTest::newRow("caller's own files") << uint(g_nobody) << uint(g_nogroup) << 0755u << uint(g_nobody)
                                        << uint(g_nogroup) << 0644u << false << 0 << false;
}

// A save by a user other than root, who may write the files but not the folder, or the folder
// but not the files: it may do no more and no less than writing each file in place would, and
// every file keeps its owner, mode and links.
void TestPropertyFiles::saveByAnotherUser()
{
    QFETCH(uint, folderUid);
    QFETCH(uint, folderGid);
    QFETCH(uint, folderMode);
    QFETCH(uint, fileUid);
    QFETCH(uint, fileGid);
    QFETCH(uint, fileMode);
    QFETCH(bool, secondLink);
    QFETCH(int, result);
    QFETCH(bool, sameFile);
    // Changing owners and becoming nobody both need root.
    if (::geteuid() != 0)
        QSKIP("Only root can set up files of other users and save as another user.");
    const fs::path folder = m_folder->path().toStdString();
    // Opened to others so nobody can pass through the temporary folder; OthersMayReach then checks
    // every folder above it.
    QCOMPARE(::chmod(folder.c_str(), 0755), 0);
    if (!OthersMayReach(folder))
        QSKIP("The temporary folder lies in a folder that other users may not pass through.");

    // The default files are saved as root before their owners and modes are set.
    QCOMPARE(SaveProperties(CServiceProperties()), 0);
    const char* const names[] = {"Service", "Monitoring", "Log"};
    const QByteArray before[] = {g_defaultService, g_defaultMonitoring, g_defaultLog};
    const QByteArray after[] = {g_changedService, g_changedMonitoring, g_changedLog};
    ino_t inodes[3] = {};
    // Sets each file's owner and mode, adds the second name when the row asks for it, and records
    // the inode so a replacement can be told from a rewrite in place.
    for (int i = 0; i < 3; ++i) {
        const fs::path file = Root() / names[i];
        QCOMPARE(::chown(file.c_str(), fileUid, fileGid), 0);
        QCOMPARE(::chmod(file.c_str(), fileMode), 0);
        if (secondLink)
            QCOMPARE(::link(file.c_str(), (folder / names[i]).c_str()), 0);
        struct stat status{};
        QCOMPARE(::stat(file.c_str(), &status), 0);
        inodes[i] = status.st_ino;
    }
    // The root folder's owner and mode are set last, after the files are in place.
    QCOMPARE(::chown(Root().c_str(), folderUid, folderGid), 0);
    QCOMPARE(::chmod(Root().c_str(), folderMode), 0);

    // The changed values are saved by a child running as nobody; its result must match the row.
    const std::optional<int> saved = SaveAsNobody(Changed());
    QVERIFY2(saved, "the save as nobody did not report");
    QCOMPARE(*saved, result);
    QCOMPARE(Entries(Root()), QStringList({"Log", "Monitoring", "Service"}));
    for (int i = 0; i < 3; ++i) {
        const fs::path file = Root() / names[i];
        // Each file holds the new text when the save returned 0 and the old text otherwise.
        QCOMPARE(ReadBytes(file), result == 0 ? after[i] : before[i]);
        struct stat status{};
        QCOMPARE(::stat(file.c_str(), &status), 0);
        QCOMPARE(uint(status.st_uid), fileUid);
        QCOMPARE(uint(status.st_gid), fileGid);
        QCOMPARE(uint(status.st_mode & 07777), fileMode);
        // The same inode means the file was rewritten in place; a new one means it was replaced.
        QCOMPARE(status.st_ino == inodes[i], sameFile);
        // The link count shows the second name still shares the file, and its bytes match below.
        QCOMPARE(uint(status.st_nlink), secondLink ? 2u : 1u);
        if (secondLink)
            QCOMPARE(ReadBytes(folder / names[i]), ReadBytes(file));
    }
}

// Builds a main without a GUI application; the moc include provides the meta code for the Q_OBJECT
// class defined in this file.
QTEST_GUILESS_MAIN(TestPropertyFiles)
#include "tst_propertyfiles.moc"
