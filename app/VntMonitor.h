#pragma once

#include "app/Settings.h"
#include "engine/AgentVisibleInfo.h"
#include "engine/BoundAgent.h"

#include <QObject>

#include <memory>
#include <vector>

class CAgentManager;
class MainWindow;
class SettingsWindow;

// The application controller: connects the monitoring engine with the windows. It owns the
// settings, the main window (which parents the settings dialog) and, once started, the engine.
// It turns the engine's signals into table refreshes and message boxes, and the user's requests
// into changes of the settings, saves of the settings file and calls into the engine.
// GUI thread only.
class VntMonitor : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VntMonitor)

public:
    // The exit code of the program after a system error. Not 0: the monitor ended without
    // serving the user, and a script or service manager that started it must not read that as
    // success.
    static constexpr int kSystemErrorExitCode = 1;

    explicit VntMonitor(QObject* parent);
    ~VntMonitor() override;

    // Loads the settings, starts the engine and shows the main window. False when a system error
    // was reported on the way: the program then ends without serving the user.
    bool Start();

private slots:
    void OnSystemError(unsigned int error);
    void OnUdpPortUnavailableError();
    void OnAgentsUpdated();
    void OnClientsUpdated();
    void OnSelectedAgentChanged();
    void OnBoundingAgent(std::shared_ptr<CAgentVisibleInfo> copy);
    void OnUnboundingSelectedAgent();
    void OnAddingAgent();
    void OnEditingSelectedAgent();
    void OnShowSettingsDialog(bool startWithBound);
    void OnApplySettingsFromDialog();

private:
    void ConnectAgentManagerSlots();
    void ConnectMainWindowSlots();
    void OnSaveSettingsFailed();
    void OnBoundAgentsChanged();
    void ApplySettings(const std::vector<CBoundAgentRecord>& agents);
    void ShowCritical(const QString& text);
    // In agents (a copy of the pinned list), the record of the Manager selected in the window
    // (same host ignoring case, same port); the end when none is selected or it is not pinned.
    std::vector<CBoundAgentRecord>::iterator FindSelectedBound(std::vector<CBoundAgentRecord>& agents) const;

    CSettings m_appSettings;
    CAgentManager* m_agentManager = nullptr; // a child: deleted by QObject after the windows
    MainWindow* m_mainWindow = nullptr;
    SettingsWindow* m_settingsWindow = nullptr; // a child of the main window
    bool m_systemErrorReported = false;
};
