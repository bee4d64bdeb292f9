/*
 * Puts up a tray icon whose menu either raises the window or asks to quit; a single click also
 * asks to raise the window. SetAgents feeds each Manager list to BoundedOfflineAgents. The icon
 * blinks while any pinned Manager is offline, and a warning balloon names the ones just lost
 * unless notifications are off.
 */
#include "ui/TrayIcon.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>

namespace {

constexpr int kMessageTimeMs = 10000;

} // namespace

TrayIcon::TrayIcon(QAction* action, QObject* parent)
    : QSystemTrayIcon(parent)
    , m_menu(new QMenu)
{
    FillMenu(action);
    setVisible(true);
}

TrayIcon::~TrayIcon()
{
    delete m_menu;
}

void TrayIcon::FillMenu(QAction* /*action*/)
{
    // Both items only emit this object's signals; acting on them is left to whatever connects.
    m_menu->addAction(QCoreApplication::applicationName(), this, &TrayIcon::RaiseWindowPressed, QKeySequence());
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Выход"), this, &TrayIcon::ClosePressed, QKeySequence());
    setContextMenu(m_menu);
    connect(this, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click; a double click, the context menu and the middle button do nothing.
        if (reason == QSystemTrayIcon::Trigger)
            emit RaiseWindowPressed();
    });
}

void TrayIcon::SetAgents(const std::vector<CAgentVisibleInfo>& agents)
{
    // The lost names come from comparing with the previous call; the icon then follows the whole
    // offline set.
    const std::vector<QString> lost = m_offlineAgents.SetAgents(agents);
    SetAlarmIcon(!m_offlineAgents.IsEmpty());
    ShowOfflineAgentsMessage(lost);
}

void TrayIcon::SetEnableNotifications(bool enable)
{
    m_notificationsEnabled = enable;
}

void TrayIcon::SetAlarmIcon(bool alarm)
{
    if (alarm)
        m_iconChanger.StartChangeIcons();
    else
        m_iconChanger.StopChangeIcons();
}

QString TrayIcon::OfflineAgentsMessage(const std::vector<QString>& names)
{
    QStringList quoted;
    for (const QString& name : names)
        quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
    // For the names A and B, the text ends in "A", "B".
    return QStringLiteral("Потеряна связь с Менеджером(-ами) защиты %1.").arg(quoted.join(QStringLiteral(", ")));
}

bool TrayIcon::ShowOfflineAgentsMessage(const std::vector<QString>& names)
{
    // Returns false, showing nothing, when notifications are off or no Manager was just lost.
    if (!m_notificationsEnabled || names.empty())
        return false;
    showMessage(QStringLiteral("Потеря связи"), OfflineAgentsMessage(names), QSystemTrayIcon::Warning,
                kMessageTimeMs);
    return true;
}
