#pragma once

#include <QString>
#include <QVariantMap>

namespace test_support {

// The folder and the file of the monitor's settings under the test's HOME, built the way the
// program builds them.
QString SettingsFolder();
QString SettingsPath();

// Writes keys ("Search/UsePassive" and the like) into the settings file through QSettings, so
// that non-ASCII text is stored the way Qt reads it back. False when the write failed.
bool WriteSettingsKeys(const QVariantMap& keys);

} // namespace test_support
