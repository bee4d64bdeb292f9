/*
 * Builds the monitor's settings folder and file path under HOME and writes keys into that file
 * through QSettings, so a test can set up settings before the program reads them.
 */
#include "tests/support/SettingsFile.h"

#include <QDir>
#include <QSettings>

namespace test_support {

QString SettingsFolder()
{
    return QDir::homePath() + QStringLiteral("/.config/Talvex-Morrind/Vantrel-II");
}

QString SettingsPath()
{
    return SettingsFolder() + QStringLiteral("/Монитор защиты");
}

bool WriteSettingsKeys(const QVariantMap& keys)
{
    QSettings file(SettingsPath(), QSettings::NativeFormat);
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        file.setValue(it.key(), it.value());
    // Without sync the write would happen only at destruction, and status() would not report a
    // failed write.
    file.sync();
    return file.status() == QSettings::NoError;
}

} // namespace test_support
