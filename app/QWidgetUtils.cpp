/*
 * Brings the running main window forward when a later instance asks, through the single-instance
 * guard.
 */
#include "app/QWidgetUtils.h"

#include <QWidget>

void Raise(QWidget& widget)
{
    if (widget.isMinimized()) {
        // Qt keeps the maximised flag on a minimised window.
        if (widget.isMaximized())
            widget.showMaximized();
        else
            widget.showNormal();
    }
    widget.show();
    widget.activateWindow();
    widget.raise();
}
