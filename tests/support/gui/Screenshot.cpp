/*
 * Builds the file path from VNT_SCREENSHOT_DIR, falling back to vnt-screenshots under the temp
 * folder, then grabs and writes the PNG; a failed mkpath, a null grab or a failed save each return
 * an empty string.
 */
#include "tests/support/gui/Screenshot.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace test_support {

QString SaveScreenshot(const QString& name, QWidget* widget)
{
    QString dir = qEnvironmentVariable("VNT_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir::temp().filePath(QStringLiteral("vnt-screenshots"));
    if (!QDir().mkpath(dir))
        return {};
    QPixmap picture;
    if (widget)
        picture = widget->grab();
    else if (QGuiApplication::platformName() == QLatin1String("xcb") && QGuiApplication::primaryScreen())
        picture = QGuiApplication::primaryScreen()->grabWindow(0);
    if (picture.isNull())
        return {};
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    return picture.save(path) ? path : QString();
}

} // namespace test_support
