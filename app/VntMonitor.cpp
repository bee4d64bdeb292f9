#include "app/VntMonitor.h"

#include "engine/AgentManager.h"
#include "engine/NameInfoGetter.h"
#include "net/AutoCloseSocket.h"
#include "net/Sockets.h"
#include "ui/BoundAgentWindow.h"
#include "ui/MainWindow.h"
#include "ui/SettingsWindow.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <algorithm>

VntMonitor::VntMonitor(QObject* parent)
    : QObject(parent)
{
    m_mainWindow = new MainWindow(nullptr, Qt::WindowFlags());
    m_settingsWindow = new SettingsWindow(m_mainWindow);
    ConnectMainWindowSlots();
    connect(m_settingsWindow, &SettingsWindow::ApplyPressed, this, &VntMonitor::OnApplySettingsFromDialog);
}

VntMonitor::~VntMonitor()
{
    // Every socket is stopped first, so that the polling threads joined below return at once.
    CAutoCloseSocket::CloseAll();
    DeinitSocketsLibrary();
    // The clients table saves its header state as it goes.
    delete m_mainWindow;
    m_mainWindow = nullptr;
    m_settingsWindow = nullptr;
    // The engine, a child, is deleted last by QObject: search stopped, polling threads joined.
}

bool VntMonitor::Start()
{
    if (!InitSocketsLibrary()) {
        OnSystemError(static_cast<unsigned int>(GetSocketError()));
        return false;
    }
    m_appSettings.Load();
    const CMonitoringSettings settings = m_appSettings.GetMonitoringSettings();
    CNameInfoGetter::Instance()->EnableClientNameResolve(settings.IsDnsResolveEnabled());
    // The update intervals are taken here only: a change of them applies at the next start.
    m_agentManager = new CAgentManager(settings, this);
    ConnectAgentManagerSlots();
    // Both engine errors may be reported from inside this call, before the window is shown.
    m_agentManager->Start();
    if (m_systemErrorReported)
        return false;
    m_mainWindow->show();
    OnBoundAgentsChanged();
    return true;
}

void VntMonitor::ConnectAgentManagerSlots()
{
    connect(m_agentManager, &CAgentManager::SystemError, this, &VntMonitor::OnSystemError);
    connect(m_agentManager, &CAgentManager::UdpPortUnavailableError, this, &VntMonitor::OnUdpPortUnavailableError);
    connect(m_agentManager, &CAgentManager::AgentsUpdated, this, &VntMonitor::OnAgentsUpdated);
    connect(m_agentManager, &CAgentManager::ClientsUpdated, this, &VntMonitor::OnClientsUpdated);
}

void VntMonitor::ConnectMainWindowSlots()
{
    connect(m_mainWindow, &MainWindow::SelectedAgentChanged, this, &VntMonitor::OnSelectedAgentChanged);
    connect(m_mainWindow, &MainWindow::BoundingAgent, this, &VntMonitor::OnBoundingAgent);
    connect(m_mainWindow, &MainWindow::UnboundingSelectedAgent, this, &VntMonitor::OnUnboundingSelectedAgent);
    connect(m_mainWindow, &MainWindow::AddingBoundAgent, this, &VntMonitor::OnAddingAgent);
    connect(m_mainWindow, &MainWindow::EditingSelectedAgent, this, &VntMonitor::OnEditingSelectedAgent);
    connect(m_mainWindow, &MainWindow::ShowSettingsDialog, this, &VntMonitor::OnShowSettingsDialog);
}

void VntMonitor::ShowCritical(const QString& text)
{
    QMessageBox::critical(m_mainWindow, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                          QMessageBox::NoButton);
}

void VntMonitor::OnSystemError(unsigned int error)
{
    // The program is ending; a second report would only hold it up.
    if (m_systemErrorReported)
        return;
    m_systemErrorReported = true;
    ShowCritical(tr("Системная ошибка %1.\nПерезагрузите компьютер и попытайтесь еще раз запустить приложение.")
                     .arg(error));
    // Ends every running event loop, nested ones included. Before the loop has started this does
    // nothing; Start then reports the failure to main instead.
    QCoreApplication::exit(kSystemErrorExitCode);
}

void VntMonitor::OnUdpPortUnavailableError()
{
    CMonitoringSettings settings = m_appSettings.GetMonitoringSettings();
    settings.EnablePassiveSearch(false);
    m_appSettings.SetMonitoringSettings(settings);
    m_agentManager->SetMonitoringSettings(settings);
    m_agentManager->Pulse();
    // Not saved now: the next save of the settings stores passive search as off.
    ShowCritical(tr("Порт пассивного поиска занят другим приложением. Пассивный поиск будет отключён."));
}

void VntMonitor::OnAgentsUpdated()
{
    m_mainWindow->UpdateAgents(m_agentManager->GetAgents());
}

void VntMonitor::OnClientsUpdated()
{
    m_mainWindow->UpdateClients(m_agentManager->GetClients(m_mainWindow->GetSelectedAgentGuid()));
}

void VntMonitor::OnSelectedAgentChanged()
{
    // With nothing selected the engine is told to select the empty host on port 0: no Manager.
    QString host;
    unsigned short port = 0;
    m_mainWindow->GetSelectedAgentHost(host, port);
    m_agentManager->SelectAgent(host, port);
}

void VntMonitor::OnBoundingAgent(std::shared_ptr<CAgentVisibleInfo> copy)
{
    if (!copy)
        return;
    const CBoundAgentRecord record(*copy);
    std::vector<CBoundAgentRecord> agents = m_appSettings.GetBoundAgents();
    if (record.HasAnyConflictRange(agents.cbegin(), agents.cend())) {
        ShowCritical(tr("Закреплённый Менеджер с такими именем уже есть в списке."));
        return;
    }
    if (!record.IsValid())
        return;
    agents.push_back(record);
    ApplySettings(agents);
}

std::vector<CBoundAgentRecord>::iterator VntMonitor::FindSelectedBound(std::vector<CBoundAgentRecord>& agents) const
{
    QString host;
    unsigned short port = 0;
    if (!m_mainWindow->GetSelectedAgentHost(host, port))
        return agents.end();
    return std::find_if(agents.begin(), agents.end(), [&](const CBoundAgentRecord& record) {
        return record.GetPort() == port && QString::compare(record.GetHost(), host, Qt::CaseInsensitive) == 0;
    });
}

void VntMonitor::OnUnboundingSelectedAgent()
{
    std::vector<CBoundAgentRecord> agents = m_appSettings.GetBoundAgents();
    const auto found = FindSelectedBound(agents);
    if (found == agents.end())
        return;
    agents.erase(found);
    ApplySettings(agents);
}

void VntMonitor::OnAddingAgent()
{
    std::vector<CBoundAgentRecord> agents = m_appSettings.GetBoundAgents();
    if (!BoundAgentWindow::AddTo(agents, m_mainWindow) || !agents.back().IsValid())
        return;
    ApplySettings(agents);
}

void VntMonitor::OnEditingSelectedAgent()
{
    std::vector<CBoundAgentRecord> agents = m_appSettings.GetBoundAgents();
    const auto found = FindSelectedBound(agents);
    if (found == agents.end())
        return;
    // Saved and merged also when nothing was changed.
    const auto index = static_cast<std::size_t>(found - agents.begin());
    if (!BoundAgentWindow::EditIn(agents, index, m_mainWindow) || !agents[index].IsValid())
        return;
    ApplySettings(agents);
}

void VntMonitor::OnShowSettingsDialog(bool startWithBound)
{
    // The dialog reports what the user applies through ApplyPressed while it is open.
    m_settingsWindow->ShowModal(startWithBound, m_appSettings);
}

void VntMonitor::OnApplySettingsFromDialog()
{
    m_appSettings = m_settingsWindow->GetSettings();
    if (!m_appSettings.Save())
        OnSaveSettingsFailed();
    m_settingsWindow->SetCurrentSettings(m_appSettings);
    const CMonitoringSettings settings = m_appSettings.GetMonitoringSettings();
    CNameInfoGetter::Instance()->EnableClientNameResolve(settings.IsDnsResolveEnabled());
    OnBoundAgentsChanged();
    m_agentManager->SetMonitoringSettings(settings);
    m_agentManager->Pulse();
}

void VntMonitor::OnSaveSettingsFailed()
{
    ShowCritical(tr("Не удалось сохранить настройки. Убедитесь, что у Вас достаточно прав."));
}

void VntMonitor::OnBoundAgentsChanged()
{
    m_agentManager->MergeAsync(m_appSettings.GetBoundAgents());
}

void VntMonitor::ApplySettings(const std::vector<CBoundAgentRecord>& agents)
{
    m_appSettings.SetBoundAgents(agents);
    if (!m_appSettings.Save())
        OnSaveSettingsFailed();
    // The change takes effect until exit also when it could not be saved.
    OnBoundAgentsChanged();
}
