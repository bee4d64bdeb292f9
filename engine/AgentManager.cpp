#include "engine/AgentManager.h"

#include "engine/LookupScope.h"
#include "engine/NetAgent.h"
#include "net/Sockets.h"

#include <arpa/inet.h>
#include <cstring>
#include <future>

namespace {

using Guid = CAgentManager::Guid;

bool IsZeroGuid(const Guid& guid)
{
    for (unsigned char byte : guid) {
        if (byte != 0)
            return false;
    }
    return true;
}

Guid GuidFromBytes(const QByteArray& bytes)
{
    Guid guid{};
    std::memcpy(guid.data(), bytes.constData(), std::min<size_t>(guid.size(), static_cast<size_t>(bytes.size())));
    return guid;
}

sockaddr_in MakeAddress(uint addr, ushort port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(addr);
    return address;
}

QString AddressKey(uint addr, ushort port)
{
    return QStringLiteral("addr:%1:%2").arg(addr).arg(port);
}

QString GuidKey(const QByteArray& guid)
{
    return QStringLiteral("guid:") + QString::fromLatin1(guid.toHex());
}

} // namespace

CAgentManager::CAgentManager(const CMonitoringSettings& settings, QObject* parent)
    : QObject(parent)
    , updateSelectedIntervalMs(CMonitoringSettings::ToIntervalMs(settings.GetUpdateSelectedInterval()))
    , updateUnselectedIntervalMs(CMonitoringSettings::ToIntervalMs(settings.GetUpdateUnselectedInterval()))
    , searcher(nullptr)
{
    SetMonitoringSettings(settings);
    connect(&searcher, &CSearcher::FoundManagerByActive, this, &CAgentManager::OnFoundManagerByActive);
    connect(&searcher, &CSearcher::FoundManagerByPassive, this, &CAgentManager::OnFoundManagerByPassive);
    connect(&searcher, &CSearcher::FoundLocalManager, this, &CAgentManager::OnFoundLocalManager);
    connect(&searcher, &CSearcher::FoundManagerByDns, this, &CAgentManager::OnFoundManagerByDns);
    connect(&searcher, &CSearcher::SystemError, this, [this](unsigned int error) { emit SystemError(error); });
    connect(&searcher, &CSearcher::UdpPortUnavailableError, this, [this] { emit UdpPortUnavailableError(); });
}

CAgentManager::~CAgentManager()
{
    Terminate();
}

void CAgentManager::Terminate()
{
    // Lookups first: a poll thread or a task waiting for a Manager's name or address gives up at
    // once, and so does every lookup this registry's tasks start from now on. Those of the rest
    // of the process go on.
    lookups->Abort();
    searcher.Terminate();
    AgentList released;
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        released.swap(agents);
    }
    // Each connection joins its poll thread here, outside the lock.
    released.clear();
}

void CAgentManager::Start()
{
    searcher.Begin();
}

void CAgentManager::Pulse()
{
    searcher.Pulse();
}

void CAgentManager::SetMonitoringSettings(const CMonitoringSettings& settings)
{
    CNetAgent::SetSendRecvTimeout(CMonitoringSettings::SecondsToMs(settings.GetSendRecvTimeout()));
    searcher.SetSettings(settings);
}

bool CAgentManager::DoAsync(std::function<void()>&& task)
{
    try {
        // Every lookup of the task, and of the connections it builds, is this registry's.
        operations.Add(std::async(std::launch::async, [scope = lookups, task = std::move(task)] {
            LookupScope::Enter entered(scope);
            task();
        }));
        return true;
    } catch (...) {
        // No thread (or no memory) to be had: the task is dropped; what it would have done is
        // asked again later. Nothing may leave a slot.
        return false;
    }
}

// One admission's keys in admissionsInFlight and its place among the admissions running,
// given back exactly once: by its task when it ends, or by Admit when the task never began.
struct CAgentManager::Admission
{
    Admission(CAgentManager& registry, std::vector<QString> keys)
        : registry(registry)
        , keys(std::move(keys))
    {
    }

    // Task thread. False when another admission holds key.
    bool Claim(const QString& key)
    {
        std::lock_guard<std::mutex> lock(registry.admissionsMutex);
        if (released || !registry.admissionsInFlight.insert(key).second)
            return false;
        keys.push_back(key);
        return true;
    }

    void Release()
    {
        std::lock_guard<std::mutex> lock(registry.admissionsMutex);
        if (released)
            return;
        released = true;
        for (const QString& key : keys)
            registry.admissionsInFlight.erase(key);
        --registry.admissionsRunning;
    }

    CAgentManager& registry;
    std::vector<QString> keys; // guarded by registry.admissionsMutex
    bool released = false;     // guarded by registry.admissionsMutex
    std::atomic<bool> began{false};
};

void CAgentManager::Admit(std::vector<QString> keys, AgentMaker makeAgent, std::function<void()> onDropped,
                          AgentKey keyOf)
{
    std::shared_ptr<Admission> admission;
    {
        std::lock_guard<std::mutex> lock(admissionsMutex);
        bool busy = admissionsRunning >= kMaxAdmissionsInFlight;
        for (const QString& key : keys)
            busy = busy || admissionsInFlight.count(key) != 0;
        if (!busy) {
            admissionsInFlight.insert(keys.begin(), keys.end());
            ++admissionsRunning;
            admission = std::make_shared<Admission>(*this, std::move(keys));
        }
    }
    if (!admission) {
        if (onDropped)
            onDropped();
        return;
    }
    const bool started = DoAsync([this, admission, makeAgent, keyOf] {
        admission->began.store(true);
        struct ReleaseOnExit {
            Admission& admission;
            ~ReleaseOnExit() { admission.Release(); }
        } guard{*admission};
        const std::shared_ptr<CNetAgent> agent = makeAgent();
        if (keyOf && !admission->Claim(keyOf(*agent)))
            return;
        Add(agent);
    });
    // A task that could not be queued may still have run (and been awaited): then it gave its
    // admission back itself, and the connection it built owned the found socket.
    if (!started && !admission->began.load()) {
        admission->Release();
        if (onDropped)
            onDropped();
    }
}

void CAgentManager::OnFoundManagerByActive(qlonglong socket, uint addr, ushort port)
{
    const int fd = static_cast<int>(socket);
    const sockaddr_in from = MakeAddress(addr, port);
    // Every Manager on a computer answers the same broadcast, each from a fresh port: what tells
    // them apart is the service port of the hello, the same key as their passive announcements.
    Admit({}, [fd, from] { return std::make_shared<CNetAgent>(fd, from); }, [fd] { CloseSocket(fd); },
          [addr](const CNetAgent& agent) { return AddressKey(addr, agent.GetPort()); });
}

void CAgentManager::OnFoundManagerByPassive(QByteArray guid, uint addr, ushort port)
{
    const sockaddr_in address = MakeAddress(addr, port);
    const Guid id = GuidFromBytes(guid);
    Admit({AddressKey(addr, port), GuidKey(guid)},
          [address, id] { return std::make_shared<CNetAgent>(address, id); });
}

void CAgentManager::OnFoundLocalManager(QByteArray guid, ushort port)
{
    const Guid id = GuidFromBytes(guid);
    Admit({GuidKey(guid)}, [port, id] { return std::make_shared<CNetAgent>(port, id); });
}

void CAgentManager::OnFoundManagerByDns(QString host, ushort port)
{
    Admit({QStringLiteral("dns:%1:%2").arg(host.toLower()).arg(port)},
          [host, port] { return std::make_shared<CNetAgent>(host, port); });
}

void CAgentManager::Add(std::shared_ptr<CNetAgent> agent)
{
    if (!agent->AcquireGuid())
        return;
    if (agent->IsLocal() && MergeLocal(agent))
        return;
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        const auto registered = FindByGuid(agent->GetGuid());
        if (registered != agents.end()) {
            if ((*registered)->IsLagging())
                (*registered)->Pulse();
            return;
        }
    }
    if (!agent->EnsureOnline())
        return;
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        const Guid guid = agent->GetGuid();
        if (FindByGuid(guid) == agents.end()
            && FindByHostAndPort(agent->GetHostName(), agent->GetPort()) == agents.end()) {
            // Started first: a connection that cannot get its thread is never registered.
            ConnectNetAgentSlots(agent);
            agent->Start(updateUnselectedIntervalMs);
            agents.push_back(agent);
            emit AgentsUpdated();
            return;
        }
    }
    if (agent->IsLocal())
        MergeLocal(agent);
}

bool CAgentManager::MergeLocal(std::shared_ptr<CNetAgent> agent)
{
    bool found = false;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        const Guid guid = agent->GetGuid();
        for (auto it = FindByGuid(guid); it != agents.end(); it = FindByGuid(guid, std::next(it))) {
            found = true;
            if (!(*it)->IsLocal()) {
                (*it)->SetLocal();
                changed = true;
            }
        }
    }
    if (changed)
        emit AgentsUpdated();
    return found;
}

void CAgentManager::MergeAsync(const std::vector<CBoundAgentRecord>& records)
{
    const unsigned long long sequence = ++mergeSequence;
    DoAsync([this, records, sequence] { MergeSync(records, sequence); });
}

void CAgentManager::MergeAsync(std::vector<CBoundAgentRecord>& records)
{
    MergeAsync(static_cast<const std::vector<CBoundAgentRecord>&>(records));
}

void CAgentManager::MergeSync(const std::vector<CBoundAgentRecord>& records, unsigned long long sequence)
{
    AgentList pinned;
    AgentList unpinned;
    AgentList erased;
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        // A newer list has been merged already: this one is out of date.
        if (sequence < lastMergeApplied)
            return;
        lastMergeApplied = sequence;

        for (const auto& agent : agents)
            (agent->IsBound() ? pinned : unpinned).push_back(agent);

        for (const CBoundAgentRecord& record : records) {
            auto isCopy = [&record](const std::shared_ptr<CNetAgent>& agent) { return agent->IsCopy(record); };
            auto match = std::find_if(pinned.begin(), pinned.end(), isCopy);
            if (match != pinned.end()) {
                (*match)->SetDisplayName(record.GetDisplayName());
                pinned.erase(match);
                continue;
            }
            match = std::find_if(unpinned.begin(), unpinned.end(), isCopy);
            if (match != unpinned.end()) {
                (*match)->MakeBound(record);
                unpinned.erase(match);
                continue;
            }
            auto agent = std::make_shared<CNetAgent>(record);
            ConnectNetAgentSlots(agent);
            agent->Start(updateUnselectedIntervalMs);
            agents.push_back(agent);
        }

        for (const auto& agent : pinned) {
            agent->MakeUnbound();
            bool keep = agent->IsOnline() && agent->HasGuid();
            if (keep) {
                const Guid guid = agent->GetGuid();
                for (const auto& other : agents) {
                    if (other != agent && other->IsSameGuid(guid)) {
                        keep = false;
                        break;
                    }
                }
            }
            if (!keep) {
                agents.remove(agent);
                erased.push_back(agent);
            }
        }
    }
    emit AgentsUpdated();
    // The erased connections join their poll threads here, outside the lock.
    pinned.clear();
    unpinned.clear();
    erased.clear();
}

void CAgentManager::OnAgentWentOffline()
{
    DoAsync([this] { RemoveOffline(); });
}

void CAgentManager::RemoveOffline()
{
    AgentList removed;
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        for (auto it = agents.begin(); it != agents.end();) {
            if (!(*it)->IsBound() && !(*it)->IsOnline()) {
                auto next = std::next(it);
                removed.splice(removed.end(), agents, it);
                it = next;
            } else {
                ++it;
            }
        }
        emit AgentsUpdated();
    }
    // Joining the removed connections' poll threads never happens under the lock: the window
    // waits for that lock in GetAgents.
    removed.clear();
}

void CAgentManager::OnAgentWentOnline()
{
    emit AgentsUpdated();
}

void CAgentManager::OnAgentStartLagging()
{
    emit AgentsUpdated();
}

void CAgentManager::OnAgentGuidChanged(const QObject* from)
{
    Guid guid{};
    if (!SenderGuid(from, guid) || IsZeroGuid(guid))
        return;
    DoAsync([this, guid] { RemoveDuplicate(guid); });
}

void CAgentManager::RemoveDuplicate(const Guid& guid)
{
    std::shared_ptr<CNetAgent> removed;
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        std::vector<AgentList::iterator> same;
        for (auto it = FindByGuid(guid); it != agents.end(); it = FindByGuid(guid, std::next(it)))
            same.push_back(it);
        if (same.size() >= 2) {
            for (const auto& it : same) {
                if (!(*it)->IsBound()) {
                    removed = *it;
                    agents.erase(it);
                    break;
                }
            }
        }
    }
    emit AgentsUpdated();
    removed.reset();
}

void CAgentManager::SelectAgent(const QString& host, unsigned short port)
{
    {
        // Stored at once, so the selection in force is always the user's last one, whatever
        // order the tasks run in.
        std::lock_guard<std::mutex> lock(selectionMutex);
        selectedHost = host;
        selectedPort = port;
    }
    DoAsync([this] { ApplySelection(); });
}

void CAgentManager::ApplySelection()
{
    QString host;
    unsigned short port = 0;
    {
        std::lock_guard<std::mutex> lock(selectionMutex);
        host = selectedHost;
        port = selectedPort;
    }
    std::lock_guard<std::mutex> lock(agentsMutex);
    const AgentList::const_iterator selected = FindSelected(host, port);
    for (auto it = agents.cbegin(); it != agents.cend(); ++it) {
        const auto& agent = *it;
        if (it == selected) {
            agent->SetUpdateInterval(updateSelectedIntervalMs);
            agent->Pulse();
        } else {
            agent->SetUpdateInterval(updateUnselectedIntervalMs);
        }
    }
}

void CAgentManager::OnClientRecordListUpdated(const QObject* from)
{
    bool selected = false;
    {
        // The one place the two locks nest, in the allowed order.
        std::lock_guard<std::mutex> selectionLock(selectionMutex);
        std::lock_guard<std::mutex> agentsLock(agentsMutex);
        const auto agent = FindRegistered(from);
        selected = agent != agents.end() && agent == FindSelected(selectedHost, selectedPort);
    }
    // Emitted with no lock held: a receiver may call GetClients, or even SelectAgent.
    if (selected)
        emit ClientsUpdated();
}

std::vector<CAgentVisibleInfo> CAgentManager::GetAgents() const
{
    std::lock_guard<std::mutex> lock(agentsMutex);
    std::vector<CAgentVisibleInfo> result;
    result.reserve(agents.size());
    for (const auto& agent : agents)
        result.emplace_back(*agent);
    return result;
}

std::vector<CClientRecord> CAgentManager::GetClients(const Guid& guid) const
{
    // A Manager without a GUID must never show another Manager's clients.
    if (IsZeroGuid(guid))
        return {};
    std::lock_guard<std::mutex> lock(agentsMutex);
    for (const auto& agent : agents) {
        if (agent->IsSameGuid(guid))
            return agent->GetClients();
    }
    return {};
}

CAgentManager::AgentList::iterator CAgentManager::FindByGuid(const Guid& guid)
{
    return FindByGuid(guid, agents.begin());
}

CAgentManager::AgentList::iterator CAgentManager::FindByGuid(const Guid& guid, AgentList::iterator from)
{
    return std::find_if(from, agents.end(), [&guid](const std::shared_ptr<CNetAgent>& agent) {
        return agent->IsSameGuid(guid);
    });
}

CAgentManager::AgentList::iterator CAgentManager::FindByHostAndPort(const QString& host, unsigned short port)
{
    // A Manager whose name could not be had is no match for another such Manager.
    if (host.isEmpty())
        return agents.end();
    return std::find_if(agents.begin(), agents.end(), [&host, port](const std::shared_ptr<CNetAgent>& agent) {
        return agent->IsSameHost(host, port);
    });
}

CAgentManager::AgentList::const_iterator CAgentManager::FindSelected(const QString& host, unsigned short port) const
{
    // The window passes an empty host and port 0 when no row is selected. An empty host alone
    // is a Manager whose name could not be had ("Неизвестно"), selected like any other.
    if (host.isEmpty() && port == 0)
        return agents.end();
    return std::find_if(agents.begin(), agents.end(), [&host, port](const std::shared_ptr<CNetAgent>& agent) {
        return agent->IsSameHost(host, port);
    });
}

CAgentManager::AgentList::const_iterator CAgentManager::FindRegistered(const QObject* sender) const
{
    // Compared as addresses only: a sender that is no longer registered may be gone already.
    return std::find_if(agents.begin(), agents.end(), [sender](const std::shared_ptr<CNetAgent>& agent) {
        return sender && static_cast<const QObject*>(agent.get()) == sender;
    });
}

bool CAgentManager::SenderGuid(const QObject* sender, Guid& guid) const
{
    // No reference to the connection leaves the lock: the GUI thread must never be the one
    // that releases a connection last and waits for its poll thread.
    std::lock_guard<std::mutex> lock(agentsMutex);
    const auto agent = FindRegistered(sender);
    if (agent == agents.end())
        return false;
    guid = (*agent)->GetGuid();
    return true;
}

void CAgentManager::ConnectNetAgentSlots(const std::shared_ptr<CNetAgent>& agent)
{
    CNetAgent* raw = agent.get();
    connect(raw, &CNetAgent::StartLagging, this, &CAgentManager::OnAgentStartLagging, Qt::QueuedConnection);
    connect(raw, &CNetAgent::WentOnline, this, &CAgentManager::OnAgentWentOnline, Qt::QueuedConnection);
    connect(raw, &CNetAgent::WentOffline, this, &CAgentManager::OnAgentWentOffline, Qt::QueuedConnection);
    const QObject* from = raw;
    connect(raw, &CNetAgent::ClientRecordListUpdated, this, [this, from] { OnClientRecordListUpdated(from); },
            Qt::QueuedConnection);
    connect(raw, &CNetAgent::GuidChanged, this, [this, from] { OnAgentGuidChanged(from); }, Qt::QueuedConnection);
}
