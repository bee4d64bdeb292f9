#pragma once

class QWidget;

// Brings a window to the front: restored when minimised (maximised again when it was maximised
// before), then shown, activated and raised.
void Raise(QWidget& widget);
