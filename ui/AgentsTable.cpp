/*
 * Fills a one-column table from Manager snapshots, sorted by its own order with local Managers
 * first. It keeps m_agentInfos parallel to the rows under m_agentInfosMutex. The selected Manager
 * stays selected across refreshes. The context menu and the slots turn user actions into signals
 * and never change the list themselves. SetData is the only writer of the list; header clicks
 * rebuild from it through SetData.
 */
#include "ui/AgentsTable.h"

#include "resources/MonitorResources.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QSignalBlocker>

#include <algorithm>
#include <optional>

namespace {

// In the order of the state icons' indexes.
const char* const kStatusIconPaths[] = {
    ":/res/AgentOK.ico",   // not pinned, answering
    ":/res/AgentBad.ico",  // not pinned, lagging
    ":/res/AgentOKM.ico",  // pinned, answering
    ":/res/AgentBadM.ico", // pinned, online but lagging
    ":/res/AgentNoM.ico",  // pinned, offline
};

// These values index kStatusIconPaths and m_statusIcons, so their order must match the paths.
enum StatusIcon : std::size_t
{
    kUnboundOk = 0,
    kUnboundLagging = 1,
    kBoundOk = 2,
    kBoundLagging = 3,
    kBoundOffline = 4,
};

// A pinned, online, lagging Manager gets 3. An unpinned Manager never gets the offline icon; it
// shows by its lagging flag alone.
StatusIcon StatusIconIndex(const CAgentVisibleInfo& info)
{
    if (!info.IsBound())
        return info.IsLagging() ? kUnboundLagging : kUnboundOk;
    if (!info.IsOnline())
        return kBoundOffline;
    return info.IsLagging() ? kBoundLagging : kBoundOk;
}

// "(local)" is appended with no space before it.
QString RowText(const CAgentVisibleInfo& info)
{
    QString text = info.GetDisplayName();
    if (info.IsLocal())
        text += QStringLiteral("(local)");
    return text;
}

} // namespace

AgentsTable::AgentsTable(QWidget* parent)
    : QTableWidget(parent)
{
    // Actions and icons must exist before the first menu or SetData, which reads icons with at().
    CreateActions();
    LoadIcons();
    setColumnCount(1);
    // The indicator starts ascending to match m_sortAscending; rows are sorted by SetData, not by
    // the view.
    horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    horizontalHeader()->setSortIndicatorShown(true);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &AgentsTable::OnHeaderClicked);
    connect(this, &QTableWidget::itemSelectionChanged, this, &AgentsTable::SelectedChanged);
}

AgentsTable::~AgentsTable() = default;

void AgentsTable::CreateActions()
{
    m_contextAddAction = new QAction(QStringLiteral("Добавить"), this);
    m_contextEditAction = new QAction(QStringLiteral("Изменить"), this);
    m_contextAttachAction = new QAction(QStringLiteral("Закрепить"), this);
    m_contextDetachAction = new QAction(QStringLiteral("Открепить"), this);
    connect(m_contextAddAction, &QAction::triggered, this, &AgentsTable::OnAddBoundAgent);
    connect(m_contextEditAction, &QAction::triggered, this, &AgentsTable::OnEditSelectedAgent);
    connect(m_contextAttachAction, &QAction::triggered, this, &AgentsTable::OnMakeBoundSelectedAgent);
    connect(m_contextDetachAction, &QAction::triggered, this, &AgentsTable::OnMakeUnboundSelectedAgent);
}

void AgentsTable::LoadIcons()
{
    InitMonitorResources();
    // Cleared first so that the icon count always equals the path count.
    m_statusIcons.clear();
    for (const char* path : kStatusIconPaths)
        m_statusIcons.emplace_back(QString::fromLatin1(path));
}

QIcon AgentsTable::GetStatusIcon(const CAgentVisibleInfo& info) const
{
    return m_statusIcons.at(StatusIconIndex(info));
}

bool AgentsTable::IsBefore(const CAgentVisibleInfo& a, const CAgentVisibleInfo& b) const
{
    // Local Managers head the list whichever way the names run.
    if (a.IsLocal() != b.IsLocal())
        return a.IsLocal();
    // Equal names give false in both directions, which keeps a strict weak order for std::sort;
    // their relative order is unspecified.
    const int order = QString::compare(a.GetDisplayName(), b.GetDisplayName(), Qt::CaseInsensitive);
    // Descending flips only the name order; local Managers stay first.
    return m_sortAscending ? order < 0 : order > 0;
}

void AgentsTable::SetData(const std::vector<CAgentVisibleInfo>& agents)
{
    // A copy, not a pointer, because the list it points into is replaced below.
    std::optional<CAgentVisibleInfo> previous;
    {
        const std::lock_guard<std::mutex> lock(m_agentInfosMutex);
        if (const CAgentVisibleInfo* selected = GetSelectedInfo())
            previous = *selected;
    }

    // The copy keeps m_agentInfos intact when OnHeaderClicked passes it in.
    std::vector<CAgentVisibleInfo> sorted(agents);
    // True unless the old selection is found again, so nothing selected, or a lost Manager, always
    // signals.
    bool selectionChanged = true;
    {
        // When setRowCount removes the selected row, the view selects a neighbour and would
        // signal at once, while the rows still belong to the old list: a receiver asking for the
        // selected Manager would get the wrong one. Whether the selection changed is told once,
        // below, when rows and list agree again.
        const QSignalBlocker blocker(this);
        setRowCount(int(sorted.size()));
        std::sort(sorted.begin(), sorted.end(),
                  [this](const CAgentVisibleInfo& a, const CAgentVisibleInfo& b) { return IsBefore(a, b); });
        for (std::size_t i = 0; i < sorted.size(); ++i)
            setItem(int(i), 0, new QTableWidgetItem(GetStatusIcon(sorted[i]), RowText(sorted[i])));

        if (previous) {
            // The whole snapshot is matched first; the Guid fallback finds the same Manager after
            // its state changed.
            auto found = std::find(sorted.begin(), sorted.end(), *previous);
            if (found == sorted.end() && previous->HasGuid()) {
                found = std::find_if(sorted.begin(), sorted.end(), [&previous](const CAgentVisibleInfo& info) {
                    return info.IsMyGuid(previous->GetGuid());
                });
            }
            // A lost Manager leaves the selection where the row changes put it.
            if (found != sorted.end()) {
                selectRow(int(found - sorted.begin()));
                // A Manager that was unpinned and is now pinned signals, since the pinned flag
                // decides the menu.
                selectionChanged = found->IsBound() != previous->IsBound();
            }
        }
    }

    {
        const std::lock_guard<std::mutex> lock(m_agentInfosMutex);
        // The new list goes in only once the rows are built.
        m_agentInfos = std::move(sorted);
    }
    // Emitted outside the lock: receivers calling IsBoundSelected and the like lock the same
    // non-recursive mutex.
    if (selectionChanged)
        emit SelectedChanged();
}

int AgentsTable::GetSelectedItemIdx() const
{
    const QModelIndexList selected = selectedIndexes();
    // -1 when no row is selected.
    return selected.isEmpty() ? -1 : selected.first().row();
}

const CAgentVisibleInfo* AgentsTable::GetInfo(int row) const
{
    // A negative row turns into a huge size_t, so -1 also yields null.
    if (std::size_t(row) >= m_agentInfos.size())
        return nullptr;
    return &m_agentInfos[std::size_t(row)];
}

const CAgentVisibleInfo* AgentsTable::GetSelectedInfo() const
{
    const int row = GetSelectedItemIdx();
    return row < 0 ? nullptr : GetInfo(row);
}

bool AgentsTable::IsAgentSelected() const
{
    const std::lock_guard<std::mutex> lock(m_agentInfosMutex);
    return GetSelectedItemIdx() != -1;
}

std::optional<bool> AgentsTable::SelectedBoundFlag() const
{
    const int row = GetSelectedItemIdx();
    const std::lock_guard<std::mutex> lock(m_agentInfosMutex);
    const CAgentVisibleInfo* info = row < 0 ? nullptr : GetInfo(row);
    if (!info)
        return std::nullopt;
    return info->IsBound();
}

bool AgentsTable::IsBoundSelected() const
{
    // A nullopt compares unequal to both true and false, so with no selection IsBoundSelected and
    // IsUnboundSelected are both false.
    return SelectedBoundFlag() == true;
}

bool AgentsTable::IsUnboundSelected() const
{
    return SelectedBoundFlag() == false;
}

bool AgentsTable::GetSelectedAgentHost(QString& host, unsigned short& port) const
{
    const std::lock_guard<std::mutex> lock(m_agentInfosMutex);
    const CAgentVisibleInfo* info = GetSelectedInfo();
    if (!info)
        return false;
    host = info->GetHostName();
    port = info->GetPort();
    return true;
}

CAgentVisibleInfo::Guid AgentsTable::GetSelectedAgentGuid() const
{
    const std::lock_guard<std::mutex> lock(m_agentInfosMutex);
    const CAgentVisibleInfo* info = GetSelectedInfo();
    return info ? info->GetGuid() : CAgentVisibleInfo::Guid{};
}

void AgentsTable::OnMakeBoundSelectedAgent()
{
    // A shared copy stays valid for receivers after SetData replaces the list.
    std::shared_ptr<CAgentVisibleInfo> copy;
    {
        const std::lock_guard<std::mutex> lock(m_agentInfosMutex);
        if (const CAgentVisibleInfo* info = GetSelectedInfo())
            copy = std::make_shared<CAgentVisibleInfo>(*info);
    }
    if (copy)
        emit BoundingAgent(copy);
}

void AgentsTable::OnMakeUnboundSelectedAgent()
{
    if (IsAgentSelected())
        emit UnboundingSelectedAgent();
}

void AgentsTable::OnAddBoundAgent()
{
    emit AddingBoundAgent();
}

void AgentsTable::OnEditSelectedAgent()
{
    if (IsAgentSelected())
        emit EditingSelectedAgent();
}

void AgentsTable::OnHeaderClicked(int /*index*/)
{
    // Flips the direction and rebuilds the rows from the table's own list.
    m_sortAscending = !m_sortAscending;
    SetData(m_agentInfos);
}

void AgentsTable::contextMenuEvent(QContextMenuEvent* event)
{
    // exec blocks until the menu closes, and deleteLater frees it afterwards.
    QMenu* menu = CreateContextMenu(event->pos());
    menu->exec(event->globalPos());
    menu->deleteLater();
}

QMenu* AgentsTable::CreateContextMenu(const QPoint& pos)
{
    auto* menu = new QMenu(this);
    // An empty area offers only Add.
    const QTableWidgetItem* item = itemAt(pos);
    if (!item) {
        menu->addAction(m_contextAddAction);
        return menu;
    }
    bool bound = false;
    {
        const std::lock_guard<std::mutex> lock(m_agentInfosMutex);
        // A row with no snapshot counts as unpinned.
        const CAgentVisibleInfo* info = GetInfo(item->row());
        bound = info && info->IsBound();
    }
    // Pinned rows offer Edit and Detach; all other rows offer Attach.
    if (bound) {
        menu->addAction(m_contextEditAction);
        menu->addAction(m_contextDetachAction);
    } else {
        menu->addAction(m_contextAttachAction);
    }
    return menu;
}
