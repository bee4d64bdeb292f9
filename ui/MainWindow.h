#pragma once

#include "ui_MainWindow.h"

#include "engine/AgentVisibleInfo.h"
#include "engine/ClientRecord.h"

#include <QMainWindow>

#include <array>
#include <memory>
#include <vector>

class QCloseEvent;

// The program's one top-level window: the Managers table on the left, the selected Manager's
// clients and their counts on the right. It owns no data: the controller pushes snapshots in,
// reads the selection out and receives the user's requests as this window's signals.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY(MainWindow)

public:
    MainWindow(QWidget* parent, Qt::WindowFlags flags);
    ~MainWindow() override;

    void UpdateAgents(const std::vector<CAgentVisibleInfo>& agents);
    void UpdateClients(const std::vector<CClientRecord>& clients);
    // False, and host and port untouched, when no Manager is selected.
    bool GetSelectedAgentHost(QString& host, unsigned short& port);
    // All zero when no Manager is selected.
    std::array<unsigned char, 16> GetSelectedAgentGuid() const;

signals:
    void SelectedAgentChanged();
    void BoundingAgent(std::shared_ptr<CAgentVisibleInfo> copy);
    void UnboundingSelectedAgent();
    void AddingBoundAgent();
    void EditingSelectedAgent();
    void ShowSettingsDialog(bool startWithBound);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void OnSelectedAgentChanged();
    void OnBoundAgent();
    void OnUnboundAgent();
    void OnAddAgent();
    void OnShowBoundAgentsTriggered();
    void OnSettingsActionTriggered();
    void OnHelpActionTriggered();
    void OnAboutActionTriggered();

private:
    void ConnectMenuSlots();
    void ConnectAgentTableSlots();
    void UpdateClientCountLabel(const std::vector<CClientRecord>& clients);
    void SaveGeometry();
    void LoadGeometry();

    Ui_MainWindow m_ui;
};
