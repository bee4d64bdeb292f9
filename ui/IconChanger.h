#pragma once

#include <QIcon>
#include <QObject>
#include <QTimer>

class QSystemTrayIcon;

// Makes a tray icon blink between the monitor's normal and alarm icons, once a second.
class IconChanger : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(IconChanger)

public:
    // The icon becomes this object's parent and shows the normal icon at once.
    explicit IconChanger(QSystemTrayIcon* icon);
    ~IconChanger() override;

    // Starts blinking from the icon shown now; on a running timer, starts its period again.
    void StartChangeIcons();
    // Stops blinking and shows the normal icon.
    void StopChangeIcons();

private slots:
    void OnTimerTimeout();

private:
    void SetIcon();

    QTimer m_timer{this};
    QIcon m_normalIcon;
    QIcon m_alarmIcon;
    bool m_normalIconShown = true;
    QSystemTrayIcon* m_trayIcon; // not owned: our parent
};
