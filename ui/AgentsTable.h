#pragma once

#include "engine/AgentVisibleInfo.h"

#include <QIcon>
#include <QTableWidget>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QAction;
class QContextMenuEvent;
class QMenu;
class QPoint;

// The Managers of the main window's left pane: one row per Manager with its state icon and name,
// local Managers first, then by name in the direction the header shows. It keeps the selected
// Manager selected across refreshes and raises the pinned-Manager requests as signals; it never
// talks to the engine itself.
class AgentsTable : public QTableWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(AgentsTable)

public:
    explicit AgentsTable(QWidget* parent = nullptr);
    ~AgentsTable() override;

    // Replaces the rows with the given snapshots. The argument is copied first, so the table's
    // own list may be passed.
    void SetData(const std::vector<CAgentVisibleInfo>& agents);

    bool IsAgentSelected() const;
    bool IsBoundSelected() const;
    bool IsUnboundSelected() const;
    // False, and neither output written, when no Manager is selected.
    bool GetSelectedAgentHost(QString& host, unsigned short& port) const;
    // All zero when no Manager is selected.
    CAgentVisibleInfo::Guid GetSelectedAgentGuid() const;

signals:
    void SelectedChanged();
    void BoundingAgent(std::shared_ptr<CAgentVisibleInfo> copy);
    void UnboundingSelectedAgent();
    void AddingBoundAgent();
    void EditingSelectedAgent();

public slots:
    void OnMakeBoundSelectedAgent();
    void OnMakeUnboundSelectedAgent();
    void OnAddBoundAgent();
    void OnEditSelectedAgent();
    void OnHeaderClicked(int index);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The pinned flag of the selected row's snapshot; none when no row or no snapshot is selected.
    // Reads the selected row first, then takes m_agentInfosMutex.
    std::optional<bool> SelectedBoundFlag() const;

    // None of these locks m_agentInfosMutex.
    int GetSelectedItemIdx() const;
    const CAgentVisibleInfo* GetInfo(int row) const;
    const CAgentVisibleInfo* GetSelectedInfo() const;
    QIcon GetStatusIcon(const CAgentVisibleInfo& info) const;
    bool IsBefore(const CAgentVisibleInfo& a, const CAgentVisibleInfo& b) const;

    void CreateActions();
    void LoadIcons();
    // A new menu for the item under pos (viewport coordinates); reads its pinned flag under
    // m_agentInfosMutex.
    QMenu* CreateContextMenu(const QPoint& pos);

    QAction* m_contextAddAction = nullptr;
    QAction* m_contextEditAction = nullptr;
    QAction* m_contextAttachAction = nullptr;
    QAction* m_contextDetachAction = nullptr;
    bool m_sortAscending = true;
    mutable std::mutex m_agentInfosMutex;
    std::vector<CAgentVisibleInfo> m_agentInfos; // guarded by m_agentInfosMutex; element i is row i
    std::vector<QIcon> m_statusIcons;
};
