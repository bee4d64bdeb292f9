#pragma once

#include <QString>

// The key of the guard in the single-instance tests: never the application's own, since the
// names are machine-wide. Not plain ASCII, as the application name is not.
inline const QString g_guardTestKey = QStringLiteral("Вантрел-проверка");
