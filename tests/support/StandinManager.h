#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class QProcess;

namespace test_support {

// One client as the stand-in's client file holds it (see WriteClientsFile).
struct StandinClientSpec
{
    quint32 keyId = 0;
    QString application;
    quint32 timeout = 0;
    QString userId;
    QString address;     // dotted IPv4; empty = no address ("HostIp" 0)
    QString hostId;      // empty = no "HostID" field
    bool local = false;
};

// Runs the stand-in Manager (build/standin/standin-manager) as a child process for one test.
//
// The stand-in encodes each client as: FF FF, then the fields "CliNum" (1, 2, ... in file
// order), "AppNum", "KeyID", "AppName" (UTF-16LE, a zero unit unless the name has 40 units),
// "ClientID" (UTF-16LE + zero unit), "HostID" (only when hostId is set), "HostIp" (4 bytes,
// first octet first; 0 without address), "curTimer", "Local" (1 or 0). Texts go out as given:
// an over-long name stays over-long.
class StandinManager
{
public:
    StandinManager();
    ~StandinManager();
    StandinManager(const StandinManager&) = delete;
    StandinManager& operator=(const StandinManager&) = delete;

    // Starts later stand-ins on another computer: in the network namespace of that name (through
    // "ip netns exec", as root), such as VNT_PEER_NETNS of a two-computer fixture. Empty: here.
    void SetNetworkNamespace(const QString& name) { m_netns = name; }

    // Starts the stand-in with these arguments and waits (at most timeoutMs) for its GUID
    // line and one LISTENING line per listener (--ports N, default 1). False, with the process
    // stopped, when it does not come up; Error() then says why.
    bool Start(const QStringList& args, int timeoutMs = 5000);
    // SIGTERM, a bounded wait, then SIGKILL. Safe to call twice.
    void Stop();
    bool IsRunning() const;

    quint16 Port() const { return m_ports.isEmpty() ? 0 : m_ports.first(); }
    QVector<quint16> Ports() const { return m_ports; }
    // The 16 raw GUID bytes of the first listener, as printed.
    QByteArray Guid() const { return m_guid; }
    // The GUID of listener index: the first GUID with index added to its last four bytes
    // (read big-endian); all zero under --fault zero-guid.
    QByteArray GuidOf(int index) const;
    // The UDP port of --answer-search 0 (printed as ANSWERING); 0 otherwise.
    quint16 SearchPort() const { return m_searchPort; }
    QString Error() const { return m_error; }
    // Exit status after Stop(): normal exit with code 0 is a clean shutdown.
    bool ExitedCleanly() const { return m_exitedCleanly; }
    qint64 ProcessId() const;

    // Writes the stand-in's client file. A file in a QTemporaryDir of the test is best.
    static bool WriteClientsFile(const QString& path, const QVector<StandinClientSpec>& clients);
    // Reads a client file, such as one the stand-in wrote with --dump-clients.
    static bool ReadClientsFile(const QString& path, QVector<StandinClientSpec>* clients);

private:
    // Ends the stand-in with SIGTERM when the thread that started it dies, so a crashed test
    // leaves no Manager behind.
    std::unique_ptr<QProcess> m_process;
    QVector<quint16> m_ports;
    QByteArray m_guid;
    quint16 m_searchPort = 0;
    QString m_error;
    QString m_netns;
    bool m_exitedCleanly = false;
};

} // namespace test_support
