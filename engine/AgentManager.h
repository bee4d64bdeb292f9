#pragma once

#include "engine/AgentVisibleInfo.h"
#include "engine/BoundAgent.h"
#include "engine/ClientRecord.h"
#include "engine/LookupScope.h"
#include "engine/MonitoringSettings.h"
#include "engine/Operation.h"
#include "engine/Searcher.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class CNetAgent;

// The registry of known Managers and the engine's only entry point for the user interface.
// Public operations and slots run on the GUI thread; every change of the list runs as a
// background task. Lock order: selectionMutex before agentsMutex, never the other way.
class CAgentManager : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CAgentManager)

public:
    using Guid = std::array<unsigned char, 16>;

    // At most this many admissions of found Managers run at once; more are dropped until a
    // later search cycle reports them again.
    static constexpr size_t kMaxAdmissionsInFlight = 64;

    CAgentManager(const CMonitoringSettings& settings, QObject* parent);
    ~CAgentManager() override;

    void Start();
    void Pulse();
    void SetMonitoringSettings(const CMonitoringSettings& settings);
    void SelectAgent(const QString& host, unsigned short port);
    void MergeAsync(const std::vector<CBoundAgentRecord>& records);
    void MergeAsync(std::vector<CBoundAgentRecord>& records);

    std::vector<CAgentVisibleInfo> GetAgents() const;
    // The clients of the Manager with this GUID; none for the all-zero GUID.
    std::vector<CClientRecord> GetClients(const Guid& guid) const;

signals:
    void SystemError(unsigned int error);
    void UdpPortUnavailableError();
    void AgentsUpdated();
    void ClientsUpdated();

private slots:
    void OnFoundManagerByActive(qlonglong socket, uint addr, ushort port);
    void OnFoundManagerByPassive(QByteArray guid, uint addr, ushort port);
    void OnFoundLocalManager(QByteArray guid, ushort port);
    void OnFoundManagerByDns(QString host, ushort port);
    void OnAgentWentOffline();
    void OnAgentWentOnline();
    void OnAgentStartLagging();

private:
    using AgentList = std::list<std::shared_ptr<CNetAgent>>;

    // Starts task on a thread of its own; false when no thread could be had (the task is dropped).
    bool DoAsync(std::function<void()>&& task);
    struct Admission;
    using AgentMaker = std::function<std::shared_ptr<CNetAgent>()>;
    using AgentKey = std::function<QString(const CNetAgent&)>;

    // Starts the admission of a found Manager unless one holding any of keys is running already,
    // or kMaxAdmissionsInFlight are; onDropped runs when it does not start. keyOf, when given,
    // names one more key once the connection is built (an active-search answer tells which
    // Manager it is only in its hello); the admission ends there when another one holds it.
    void Admit(std::vector<QString> keys, AgentMaker makeAgent, std::function<void()> onDropped = {},
               AgentKey keyOf = {});
    void Add(std::shared_ptr<CNetAgent> agent);
    bool MergeLocal(std::shared_ptr<CNetAgent> agent);
    void MergeSync(const std::vector<CBoundAgentRecord>& records, unsigned long long sequence);
    void RemoveOffline();
    void RemoveDuplicate(const Guid& guid);
    void ApplySelection();
    AgentList::iterator FindByGuid(const Guid& guid);
    AgentList::iterator FindByGuid(const Guid& guid, AgentList::iterator from);
    AgentList::iterator FindByHostAndPort(const QString& host, unsigned short port);
    // GUI thread, queued from the poll thread of the connection from, which may be gone by then:
    // it is only compared with the registered ones. The connection travels with the call rather
    // than through QObject::sender(), which walks every connection made to the registry (five per
    // Manager) and came with every poll.
    void OnAgentGuidChanged(const QObject* from);
    void OnClientRecordListUpdated(const QObject* from);
    // The entry selected by host and port: the first that matches, as the window shows one row
    // selected. Several Managers without a name that serve one port all match an empty host
    // with that port, and only one of them is to be polled as the selected one. The end when
    // nothing is selected. Called with agentsMutex held.
    AgentList::const_iterator FindSelected(const QString& host, unsigned short port) const;
    // The registered connection behind a queued signal's sender; the end when it is gone.
    // Called with agentsMutex held.
    AgentList::const_iterator FindRegistered(const QObject* sender) const;
    // The GUID of the registered connection behind sender; false when it is gone.
    bool SenderGuid(const QObject* sender, Guid& guid) const;
    void ConnectNetAgentSlots(const std::shared_ptr<CNetAgent>& agent);
    void Terminate();

    mutable std::mutex agentsMutex;
    AgentList agents; // guarded by agentsMutex
    // Merges apply in the order they were asked: a task whose list is older than the last one
    // applied does nothing. Guarded by agentsMutex.
    unsigned long long lastMergeApplied = 0;
    std::atomic<unsigned long long> mergeSequence{0};

    mutable std::mutex selectionMutex;
    QString selectedHost;          // guarded by selectionMutex
    unsigned short selectedPort = 0; // guarded by selectionMutex

    // Keys of the admissions now running (address and service port, GUID, host and port).
    std::mutex admissionsMutex;
    std::set<QString> admissionsInFlight; // guarded by admissionsMutex
    size_t admissionsRunning = 0;          // guarded by admissionsMutex

    // The name lookups of this registry's tasks and connections; aborted by Terminate.
    const std::shared_ptr<LookupScope> lookups = std::make_shared<LookupScope>();
    // Read by tasks, so they outlive the operation queue that awaits them.
    const unsigned int updateSelectedIntervalMs;
    const unsigned int updateUnselectedIntervalMs;
    OperationQueue operations;
    CSearcher searcher;
};
