/*
 * Builds the main window from its form, gives most of the splitter's extra width to the clients
 * pane, and restores the saved geometry and window state. UpdateAgents and UpdateClients push data
 * into the two tables, and selection queries pass through to the Managers table. Menu actions and
 * table signals are wired to slots that either call into the Managers table or re-emit this
 * window's own signals for the controller. Geometry is saved to QSettings when the window closes.
 */
#include "ui/MainWindow.h"

#include "app/HelpViewer.h"
#include "resources/MonitorResources.h"
#include "ui/AboutWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QSettings>

namespace {

const QString g_group = QStringLiteral("MainWindow");
const QString g_geometryKey = QStringLiteral("geometry");
const QString g_stateKey = QStringLiteral("state");

// Extra width goes to the clients, one part in five to the Managers.
constexpr int kAgentsStretch = 1;
constexpr int kClientsStretch = 4;

} // namespace

MainWindow::MainWindow(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
    InitMonitorResources();
    m_ui.setupUi(this);
    // Pane 0 gets the Managers stretch and pane 1 the clients stretch: of 100 extra pixels, 20 go
    // to pane 0 and 80 to pane 1.
    m_ui.m_splitter->setStretchFactor(0, kAgentsStretch);
    m_ui.m_splitter->setStretchFactor(1, kClientsStretch);
    // Restoring after setupUi makes the saved size and state apply to the widgets the form built.
    LoadGeometry();
    ConnectMenuSlots();
    ConnectAgentTableSlots();
}

MainWindow::~MainWindow() = default;

void MainWindow::UpdateAgents(const std::vector<CAgentVisibleInfo>& agents)
{
    m_ui.m_agentsTable->SetData(agents);
}

void MainWindow::UpdateClients(const std::vector<CClientRecord>& clients)
{
    m_ui.m_clientsTable->SetData(clients);
    // The count label is computed from the same list the table was given.
    UpdateClientCountLabel(clients);
}

bool MainWindow::GetSelectedAgentHost(QString& host, unsigned short& port)
{
    return m_ui.m_agentsTable->GetSelectedAgentHost(host, port);
}

std::array<unsigned char, 16> MainWindow::GetSelectedAgentGuid() const
{
    return m_ui.m_agentsTable->GetSelectedAgentGuid();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Geometry and state are written only here, when the window closes.
    SaveGeometry();
    QMainWindow::closeEvent(event);
}

void MainWindow::OnSelectedAgentChanged()
{
    // Attach is enabled only for an unbound selection and detach only for a bound one.
    m_ui.m_attachAction->setEnabled(m_ui.m_agentsTable->IsUnboundSelected());
    m_ui.m_detachAction->setEnabled(m_ui.m_agentsTable->IsBoundSelected());
    // The previous Manager's clients go at once; the counts stay until the new list comes.
    m_ui.m_clientsTable->SetData({});
    emit SelectedAgentChanged();
}

void MainWindow::OnBoundAgent()
{
    m_ui.m_agentsTable->OnMakeBoundSelectedAgent();
}

void MainWindow::OnUnboundAgent()
{
    m_ui.m_agentsTable->OnMakeUnboundSelectedAgent();
}

void MainWindow::OnAddAgent()
{
    m_ui.m_agentsTable->OnAddBoundAgent();
}

void MainWindow::OnShowBoundAgentsTriggered()
{
    emit ShowSettingsDialog(true);
}

void MainWindow::OnSettingsActionTriggered()
{
    emit ShowSettingsDialog(false);
}

void MainWindow::OnHelpActionTriggered()
{
    ShowVantrelHelpOrWarn(this, QStringLiteral("vntmonitor.htm"));
}

void MainWindow::OnAboutActionTriggered()
{
    // The About dialog runs modally on the stack and is destroyed when exec returns.
    AboutWindow about(this);
    about.exec();
}

void MainWindow::ConnectMenuSlots()
{
    connect(m_ui.m_attachAction, &QAction::triggered, this, &MainWindow::OnBoundAgent);
    connect(m_ui.m_detachAction, &QAction::triggered, this, &MainWindow::OnUnboundAgent);
    connect(m_ui.m_addAction, &QAction::triggered, this, &MainWindow::OnAddAgent);
    connect(m_ui.m_viewAttchedAction, &QAction::triggered, this, &MainWindow::OnShowBoundAgentsTriggered);
    connect(m_ui.m_settingsAction, &QAction::triggered, this, &MainWindow::OnSettingsActionTriggered);
    connect(m_ui.m_helpAction, &QAction::triggered, this, &MainWindow::OnHelpActionTriggered);
    connect(m_ui.m_aboutAction, &QAction::triggered, this, &MainWindow::OnAboutActionTriggered);
}

void MainWindow::ConnectAgentTableSlots()
{
    AgentsTable* table = m_ui.m_agentsTable;
    connect(table, &AgentsTable::SelectedChanged, this, &MainWindow::OnSelectedAgentChanged);
    // These connections forward the table's signals straight out as this window's signals of the
    // same name, arguments included.
    connect(table, &AgentsTable::BoundingAgent, this, &MainWindow::BoundingAgent);
    connect(table, &AgentsTable::UnboundingSelectedAgent, this, &MainWindow::UnboundingSelectedAgent);
    connect(table, &AgentsTable::AddingBoundAgent, this, &MainWindow::AddingBoundAgent);
    connect(table, &AgentsTable::EditingSelectedAgent, this, &MainWindow::EditingSelectedAgent);
}

void MainWindow::UpdateClientCountLabel(const std::vector<CClientRecord>& clients)
{
    // For 12 clients, 3 of them local, the label shows 12 and 3 in its two places.
    m_ui.m_clientsCountLabel->setText(tr("Зарегистрировано клиентов: %1   В том числе локальных: %2")
                                          .arg(clients.size())
                                          .arg(GetLocalClientsCount(clients)));
}

void MainWindow::SaveGeometry()
{
    QSettings settings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    settings.beginGroup(g_group);
    settings.setValue(g_geometryKey, saveGeometry());
    // Version 0 here must match the version given to restoreState, or the saved state is rejected
    // on load.
    settings.setValue(g_stateKey, saveState(0));
    settings.endGroup();
}

void MainWindow::LoadGeometry()
{
    QSettings settings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    settings.beginGroup(g_group);
    restoreGeometry(settings.value(g_geometryKey).toByteArray());
    restoreState(settings.value(g_stateKey).toByteArray(), 0);
    settings.endGroup();
}
