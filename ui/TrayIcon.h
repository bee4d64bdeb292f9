#pragma once

#include "ui/BoundedOfflineAgents.h"
#include "ui/IconChanger.h"

#include <QString>
#include <QSystemTrayIcon>

#include <vector>

class CAgentVisibleInfo;
class QAction;
class QMenu;

// The monitor's icon in the system tray: its menu raises the main window or closes the program,
// it blinks while a pinned Manager is offline, and it can tell in a balloon which pinned
// Managers were just lost.
class TrayIcon : public QSystemTrayIcon
{
    Q_OBJECT
    Q_DISABLE_COPY(TrayIcon)

public:
    // action: handed to FillMenu, which does not use it.
    TrayIcon(QAction* action, QObject* parent);
    ~TrayIcon() override;

    // The full list of Managers: updates the offline set, the blinking and the balloon.
    void SetAgents(const std::vector<CAgentVisibleInfo>& agents);
    void SetEnableNotifications(bool enable);
    void SetAlarmIcon(bool alarm);
    // Shows the lost-connection balloon when notifications are on and names is not empty; true
    // when it was asked for.
    bool ShowOfflineAgentsMessage(const std::vector<QString>& names);
    void FillMenu(QAction* action);

    // The balloon's text for the given names, in their order.
    static QString OfflineAgentsMessage(const std::vector<QString>& names);

signals:
    void RaiseWindowPressed();
    void ClosePressed();

private:
    IconChanger m_iconChanger{this};
    bool m_notificationsEnabled = false;
    QMenu* m_menu;
    BoundedOfflineAgents m_offlineAgents;
};
