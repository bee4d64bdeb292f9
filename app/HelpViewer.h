#pragma once

class QString;

// GUI thread. Shows one page of the monitor's help ("vntmonitor.htm", "support.htm") in the Qt
// help viewer, started once with the collection "Vantrel-II.qhc" from the folder above the
// program's folder and reused while it runs. False when the viewer cannot be started; the
// caller shows its warning.
bool ShowVantrelHelp(const QString& page);

class QWidget;

// GUI thread. ShowVantrelHelp, and when the viewer cannot be started, the warning
// "Не удалось запустить справку." over parent, titled with the application name.
void ShowVantrelHelpOrWarn(QWidget* parent, const QString& page);
