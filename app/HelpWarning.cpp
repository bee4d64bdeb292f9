#include "app/HelpViewer.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>

// Apart from the launcher, so that the widget tests can put a viewer of their own in its place.
void ShowVantrelHelpOrWarn(QWidget* parent, const QString& page)
{
    if (!ShowVantrelHelp(page)) {
        QMessageBox::warning(parent, QCoreApplication::applicationName(),
                             QCoreApplication::translate("HelpViewer", "Не удалось запустить справку."),
                             QMessageBox::Ok, QMessageBox::NoButton);
    }
}
