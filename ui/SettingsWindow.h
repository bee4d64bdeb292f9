#pragma once

#include "app/Settings.h"
#include "engine/BoundAgent.h"
#include "engine/MonitoringSettings.h"
#include "ui_SettingsWindow.h"

#include <QDialog>

#include <vector>

// The modal settings dialog: search switches and ports and the name resolution switch on its
// first tab, the pinned Managers on its second. It edits working copies and compares them with
// the settings it was shown with; it never writes the settings store nor talks to the engine.
// When the user applies, it emits ApplyPressed, and the controller takes GetSettings(), saves
// them and hands them back with SetCurrentSettings.
class SettingsWindow : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(SettingsWindow)

public:
    explicit SettingsWindow(QWidget* parent);
    ~SettingsWindow() override;

    // Loads the settings into the dialog, opens it on the pinned-Managers tab when startWithBound
    // is true (otherwise on the monitoring tab) and runs it modally; the result of exec().
    int ShowModal(bool startWithBound, const CSettings& settings);
    // The working state: what the controller stores when ApplyPressed arrives.
    CSettings GetSettings() const;
    // The reference the working state is compared with.
    void SetCurrentSettings(const CSettings& settings);

    // The working state differs from the reference.
    bool CanApply() const;
    const CMonitoringSettings& GetMonitoringSettingsFromUi() const { return m_settings; }
    const std::vector<CBoundAgentRecord>& GetAgentsFromUi() const { return m_agents; }

signals:
    // The user applied (Apply or OK) a working state that differs from the reference.
    void ApplyPressed();

public slots:
    // Cancel, Escape and the close button: asks first when there are changes not applied.
    void reject() override;

private slots:
    void OnTabChanged(int index);
    void OnDefaultsButtonPressed();
    void OnOkButtonPressed();
    void OnApplyButtonPressed();
    void OnPassiveChecked(bool checked);
    void OnActiveChecked(bool checked);
    void OnDnsSearchChecked(bool checked);
    void OnResolveChecked(bool checked);
    void OnPassivePortChanged(QString text);
    void OnActivePortChanged(QString text);
    void OnAgentSelectionChanged();
    void OnAddAgentPressed();
    void OnEditAgentPressed();
    void OnDeleteAgentPressed();

private:
    void ConnectSlots();
    void SetMonitoringSettingsToUi(const CMonitoringSettings& settings);
    void SetBoundAgentsSettings(const std::vector<CBoundAgentRecord>& agents);
    void EnablePassiveSearchPort();
    void EnableActiveSearchPort();
    void EnableDefaultsButton();
    void EnableTableButtons();
    void UpdateButtonsState();
    // Stores the port typed into a field with the given setter, unless the text reads as 0.
    void StorePortText(const QString& text, void (CMonitoringSettings::*setPort)(unsigned short));
    // The row of the one whole selected row, or -1 when not exactly one row is selected.
    int SelectedAgentRow() const;

    Ui_SettingsWindow m_ui;
    CSettings m_currentSettings;
    CMonitoringSettings m_settings;
    std::vector<CBoundAgentRecord> m_agents;
};
