#pragma once

#include <QString>

class QWidget;

namespace test_support {

// Saves a picture for a person to look at, as VNT_SCREENSHOT_DIR/name.png (the folder is made
// when missing). On a real display (run-under-xvfb.sh) the whole screen is taken, window
// decorations included; elsewhere, or with a widget given, the widget is grabbed alone.
// Returns the path written, or an empty string when nothing could be saved.
QString SaveScreenshot(const QString& name, QWidget* widget = nullptr);

} // namespace test_support
