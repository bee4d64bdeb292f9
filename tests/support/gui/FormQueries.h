#pragma once

#include <QStringList>
#include <QWidget>

namespace test_support {

// The child of a window by its object name, as a form names it; null when there is none.
template <typename T>
T* Child(const QWidget& root, const char* name)
{
    return root.findChild<T*>(QLatin1String(name));
}

// Those of the named widgets that the keyboard focus chain of the window reaches, in the order
// Tab visits them.
QStringList FocusOrder(const QWidget& window, const QStringList& names);

// A title bar with a close button only: no minimise, maximise or help button.
bool HasTitleAndCloseOnly(Qt::WindowFlags flags);

} // namespace test_support
