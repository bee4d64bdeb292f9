#include "ui/AboutWindow.h"

#include "app/HelpViewer.h"
#include "resources/MonitorResources.h"

#include <QString>

namespace {

const QString g_version = QStringLiteral("3.08.0044");
const QString g_supportPage = QStringLiteral("support.htm");

// The version, then the maker's block centred in one paragraph; the legal notice in small type
// after it keeps the default alignment.
const char g_body[] =
    "<p>Версия %1<br>"
    "<br>"
    "© Talvex-Morrind. Все права защищены.<br>"
    "Сайт: <a href=\"https://www.example.org/\">www.example.org</a><br>"
    "Служба поддержки: <a href=\"mailto:support@example.org\">support@example.org</a><br>"
    "Телефоны: +7 (000) 123-45-67, +7 (000) 765-43-21</p>"
    "<br>"
    "<span style=\"font-size: 8pt;\">Программа защищена законодательством об авторском праве и "
    "международными договорами. Незаконное воспроизведение или распространение программы или "
    "любой её части влечёт гражданскую, административную и уголовную ответственность в "
    "соответствии с законом.</span>";

} // namespace

AboutWindow::AboutWindow(QWidget* parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The form loads the icon from the resource library.
    InitMonitorResources();
    m_ui.setupUi(this);

    m_ui.m_mainBrowser->setHtml(QString::fromUtf8(g_body).arg(g_version));
    // The cursor stands in the first paragraph right after setHtml: only that one is centred.
    m_ui.m_mainBrowser->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_ui.m_mainBrowser->viewport()->setAutoFillBackground(false);

    connect(m_ui.m_supportButton, &QPushButton::pressed, this, &AboutWindow::OnSupportPressed);
}

AboutWindow::~AboutWindow() = default;

void AboutWindow::OnSupportPressed()
{
    ShowVantrelHelpOrWarn(this, g_supportPage);
}
