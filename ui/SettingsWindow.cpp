#include "ui/SettingsWindow.h"

#include "ui/BoundAgentWindow.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidgetItem>

#include <algorithm>

namespace {

constexpr int kMonitoringTab = 0;
constexpr int kBoundAgentsTab = 1;
constexpr int kAgentColumns = 3;

} // namespace

SettingsWindow::SettingsWindow(QWidget* parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_ui.setupUi(this);
    // "Отображаемое имя" is wider than the default section with common fonts: the first column
    // opens wide enough for its title, the others keep the default width.
    QHeaderView* header = m_ui.m_agentsTable->horizontalHeader();
    header->resizeSection(0, std::max(header->defaultSectionSize(), header->sectionSizeHint(0)));
    ConnectSlots();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::ConnectSlots()
{
    connect(m_ui.m_tabWidget, &QTabWidget::currentChanged, this, &SettingsWindow::OnTabChanged);
    // A check box reports clicked, which only the user causes: setting it from code does not
    // come back here. A spin box reports every text change, also one made from code.
    connect(m_ui.m_passiveSearchCheck, &QCheckBox::clicked, this, &SettingsWindow::OnPassiveChecked);
    connect(m_ui.m_activeSearchCheck, &QCheckBox::clicked, this, &SettingsWindow::OnActiveChecked);
    connect(m_ui.m_dnsSearchCheck, &QCheckBox::clicked, this, &SettingsWindow::OnDnsSearchChecked);
    connect(m_ui.m_resolveNamesCheck, &QCheckBox::clicked, this, &SettingsWindow::OnResolveChecked);
    connect(m_ui.m_passiveSearchPort, &QSpinBox::textChanged, this, &SettingsWindow::OnPassivePortChanged);
    connect(m_ui.m_activeSearchPort, &QSpinBox::textChanged, this, &SettingsWindow::OnActivePortChanged);
    connect(m_ui.m_agentsTable, &QTableWidget::itemSelectionChanged, this, &SettingsWindow::OnAgentSelectionChanged);
    connect(m_ui.m_addAgentButton, &QPushButton::clicked, this, &SettingsWindow::OnAddAgentPressed);
    connect(m_ui.m_editAgentButton, &QPushButton::clicked, this, &SettingsWindow::OnEditAgentPressed);
    connect(m_ui.m_deleteAgentButton, &QPushButton::clicked, this, &SettingsWindow::OnDeleteAgentPressed);
    connect(m_ui.m_defaultsButton, &QPushButton::pressed, this, &SettingsWindow::OnDefaultsButtonPressed);
    connect(m_ui.m_cancelButton, &QPushButton::pressed, this, &SettingsWindow::reject);
    connect(m_ui.m_okButton, &QPushButton::pressed, this, &SettingsWindow::OnOkButtonPressed);
    connect(m_ui.m_applyButton, &QPushButton::pressed, this, &SettingsWindow::OnApplyButtonPressed);
}

int SettingsWindow::ShowModal(bool startWithBound, const CSettings& settings)
{
    SetCurrentSettings(settings);
    // Whatever an earlier showing left behind is dropped.
    SetMonitoringSettingsToUi(settings.GetMonitoringSettings());
    SetBoundAgentsSettings(settings.GetBoundAgents());
    m_ui.m_tabWidget->setCurrentIndex(startWithBound ? kBoundAgentsTab : kMonitoringTab);
    UpdateButtonsState();
    return exec();
}

CSettings SettingsWindow::GetSettings() const
{
    return CSettings(m_settings, m_agents);
}

void SettingsWindow::SetCurrentSettings(const CSettings& settings)
{
    m_currentSettings = settings;
    UpdateButtonsState();
}

bool SettingsWindow::CanApply() const
{
    return m_currentSettings != CSettings(m_settings, m_agents);
}

void SettingsWindow::reject()
{
    if (!CanApply()) {
        QDialog::reject();
        return;
    }
    QMessageBox question(QMessageBox::Question, QCoreApplication::applicationName(),
                         tr("Изменения в настройках не были применены. Закрыть диалог?"),
                         QMessageBox::Yes | QMessageBox::No, this,
                         Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    question.button(QMessageBox::Yes)->setText(tr("Да"));
    question.button(QMessageBox::No)->setText(tr("Нет"));
    if (question.exec() == QMessageBox::Yes)
        QDialog::reject();
}

void SettingsWindow::OnTabChanged(int /*index*/)
{
    EnableDefaultsButton();
}

void SettingsWindow::OnDefaultsButtonPressed()
{
    // The intervals and the time-out return to their defaults too; they reach the controller
    // with the next Apply that some other difference enables.
    SetMonitoringSettingsToUi(CMonitoringSettings());
    UpdateButtonsState();
}

void SettingsWindow::OnOkButtonPressed()
{
    OnApplyButtonPressed();
    accept();
}

void SettingsWindow::OnApplyButtonPressed()
{
    // The controller's slot runs inside the emit and hands back the saved settings, so Apply is
    // disabled again when it returns.
    if (CanApply())
        emit ApplyPressed();
}

void SettingsWindow::OnPassiveChecked(bool checked)
{
    m_settings.EnablePassiveSearch(checked);
    EnablePassiveSearchPort();
    UpdateButtonsState();
}

void SettingsWindow::OnActiveChecked(bool checked)
{
    m_settings.EnableActiveSearch(checked);
    EnableActiveSearchPort();
    UpdateButtonsState();
}

void SettingsWindow::OnDnsSearchChecked(bool checked)
{
    m_settings.EnableDnsSearch(checked);
    UpdateButtonsState();
}

void SettingsWindow::OnResolveChecked(bool checked)
{
    m_settings.EnableDnsResolve(checked);
    UpdateButtonsState();
}

void SettingsWindow::OnPassivePortChanged(QString text)
{
    StorePortText(text, &CMonitoringSettings::SetPassiveSearchPort);
}

void SettingsWindow::OnActivePortChanged(QString text)
{
    StorePortText(text, &CMonitoringSettings::SetActiveSearchPort);
}

void SettingsWindow::StorePortText(const QString& text, void (CMonitoringSettings::*setPort)(unsigned short))
{
    // An empty field or one that is no number leaves the working port at its last value.
    const unsigned short port = text.toUShort(nullptr, 10);
    if (port == 0)
        return;
    (m_settings.*setPort)(port);
    UpdateButtonsState();
}

void SettingsWindow::OnAgentSelectionChanged()
{
    EnableTableButtons();
}

void SettingsWindow::OnAddAgentPressed()
{
    if (!BoundAgentWindow::AddTo(m_agents, this))
        return;
    SetBoundAgentsSettings(m_agents);
    m_ui.m_agentsTable->selectRow(static_cast<int>(m_agents.size()) - 1);
    UpdateButtonsState();
}

void SettingsWindow::OnEditAgentPressed()
{
    const int row = SelectedAgentRow();
    // A cancelled edit leaves the list and the table as they were.
    if (row < 0 || !BoundAgentWindow::EditIn(m_agents, static_cast<std::size_t>(row), this))
        return;
    SetBoundAgentsSettings(m_agents);
    m_ui.m_agentsTable->selectRow(row);
    UpdateButtonsState();
}

void SettingsWindow::OnDeleteAgentPressed()
{
    const int row = SelectedAgentRow();
    if (row < 0)
        return;
    m_agents.erase(m_agents.begin() + row);
    SetBoundAgentsSettings(m_agents);
    UpdateButtonsState();
}

int SettingsWindow::SelectedAgentRow() const
{
    const QList<QTableWidgetItem*> selected = m_ui.m_agentsTable->selectedItems();
    if (selected.size() != kAgentColumns)
        return -1;
    const int row = selected.first()->row();
    // The table shows m_agents row by row; a row past it would be a fault of the caller.
    return row >= 0 && static_cast<size_t>(row) < m_agents.size() ? row : -1;
}

void SettingsWindow::SetMonitoringSettingsToUi(const CMonitoringSettings& settings)
{
    m_settings = settings;
    m_ui.m_passiveSearchCheck->setChecked(m_settings.IsPassiveSearchEnabled());
    m_ui.m_activeSearchCheck->setChecked(m_settings.IsActiveSearchEnabled());
    m_ui.m_dnsSearchCheck->setChecked(m_settings.IsDnsSearchEnabled());
    m_ui.m_resolveNamesCheck->setChecked(m_settings.IsDnsResolveEnabled());
    // Each text change runs its port slot, which stores the same port again.
    m_ui.m_passiveSearchPort->setValue(settings.GetPassiveSearchPort());
    m_ui.m_activeSearchPort->setValue(settings.GetActiveSearchPort());
    EnablePassiveSearchPort();
    EnableActiveSearchPort();
}

void SettingsWindow::SetBoundAgentsSettings(const std::vector<CBoundAgentRecord>& agents)
{
    if (&agents != &m_agents)
        m_agents = agents;
    QTableWidget* table = m_ui.m_agentsTable;
    // Emptied first, so that no selection outlives the rows it was made on.
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(m_agents.size()));
    for (int row = 0; row < table->rowCount(); ++row) {
        const CBoundAgentRecord& agent = m_agents[static_cast<size_t>(row)];
        table->setItem(row, 0, new QTableWidgetItem(agent.GetDisplayName()));
        table->setItem(row, 1, new QTableWidgetItem(agent.GetHost()));
        table->setItem(row, 2, new QTableWidgetItem(agent.GetPortString()));
    }
    EnableTableButtons();
}

void SettingsWindow::EnablePassiveSearchPort()
{
    const bool enabled = m_settings.IsPassiveSearchEnabled();
    m_ui.m_passiveSearchPort->setEnabled(enabled);
    m_ui.m_passiveSearchPortLabel->setEnabled(enabled);
}

void SettingsWindow::EnableActiveSearchPort()
{
    const bool enabled = m_settings.IsActiveSearchEnabled();
    m_ui.m_activeSearchPort->setEnabled(enabled);
    m_ui.m_activeSearchPortLabel->setEnabled(enabled);
}

void SettingsWindow::EnableDefaultsButton()
{
    m_ui.m_defaultsButton->setEnabled(m_ui.m_tabWidget->currentIndex() == kMonitoringTab
                                      && m_settings != CMonitoringSettings());
}

void SettingsWindow::EnableTableButtons()
{
    const bool selected = !m_ui.m_agentsTable->selectedItems().isEmpty();
    m_ui.m_editAgentButton->setEnabled(selected);
    m_ui.m_deleteAgentButton->setEnabled(selected);
    m_ui.m_addAgentButton->setEnabled(true);
}

void SettingsWindow::UpdateButtonsState()
{
    m_ui.m_applyButton->setEnabled(CanApply());
    EnableDefaultsButton();
}
