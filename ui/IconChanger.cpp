/*
 * Switches a tray icon between the normal and alarm icons. A repeating one-second timer flips a
 * flag and sets the matching icon. Stopping resets the flag so that the normal icon shows.
 */
#include "ui/IconChanger.h"

#include "resources/MonitorResources.h"

#include <QSystemTrayIcon>

namespace {

constexpr int kBlinkIntervalMs = 1000;

} // namespace

IconChanger::IconChanger(QSystemTrayIcon* icon)
    : QObject(icon)
    , m_trayIcon(icon)
{
    m_timer.setSingleShot(false);
    m_timer.setInterval(kBlinkIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &IconChanger::OnTimerTimeout);
    // The icon resources are registered before the two icons are loaded from them.
    InitMonitorResources();
    m_normalIcon = QIcon(QStringLiteral(":/res/VntMonitor.ico"));
    m_alarmIcon = QIcon(QStringLiteral(":/res/VntMonitorAlarm.ico"));
    SetIcon();
}

IconChanger::~IconChanger() = default;

void IconChanger::StartChangeIcons()
{
    m_timer.start();
}

void IconChanger::StopChangeIcons()
{
    m_timer.stop();
    m_normalIconShown = true;
    SetIcon();
}

void IconChanger::OnTimerTimeout()
{
    m_normalIconShown = !m_normalIconShown;
    SetIcon();
}

void IconChanger::SetIcon()
{
    m_trayIcon->setIcon(m_normalIconShown ? m_normalIcon : m_alarmIcon);
}
