#include "app/RunMonitor.h"

#include "app/QSingleInstanceGuard.h"
#include "app/VntMonitor.h"
#include "engine/NameInfoGetter.h"

#include <QApplication>
#include <QDir>
#include <QTranslator>

namespace {

const QString g_styleSheet =
    QStringLiteral("QHeaderView::section { border-style: outset; border-width: 1px; border-color: beige;}");

} // namespace

int RunMonitor(QApplication& app)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Talvex-Morrind"));
    QCoreApplication::setApplicationName(QObject::tr("Монитор защиты Вантрел II"));
    app.setStyleSheet(g_styleSheet);
    // Programs started from here, such as the help viewer, must not inherit it.
    qunsetenv("LD_LIBRARY_PATH");

    QSingleInstanceGuard guard(QCoreApplication::applicationName(), nullptr);
    if (guard.AlreadyExists()) {
        guard.RaiseOtherWindow();
        return 0;
    }

    QTranslator translator;
    const QString translations = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"));
    // Empty, not null: the file name is taken as it is, without Qt's trials of other names.
    if (translator.load(QStringLiteral("qt_ru.qm"), translations, QLatin1String(""), QLatin1String("")))
        QCoreApplication::installTranslator(&translator);

    int exitCode = VntMonitor::kSystemErrorExitCode;
    {
        VntMonitor monitor(nullptr);
        if (monitor.Start())
            exitCode = app.exec();
    }
    // Name lookups end while Qt is still up; the lookup thread belongs to a process-wide object.
    CNameInfoGetter::Instance()->Shutdown();
    return exitCode;
}
