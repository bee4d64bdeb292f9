#pragma once

#include <QImage>
#include <QString>

// Draws the monitor's icons. Every icon is drawn as vector shapes on a 16-unit grid scaled to the
// requested size, so each size is sharp. The Manager states differ in shape, not only in colour:
// a circle with a tick (answering), a triangle with '!' (lagging), a square with a cross (not
// answering); a pinned Manager carries a pin in the upper left corner.
class IconPainter
{
public:
    enum class Icon
    {
        Application,      // the monitor itself
        ApplicationAlarm, // the monitor while a pinned Manager is lost
        Online,
        Lagging,
        PinnedOnline,
        PinnedLagging,
        PinnedOffline,
    };

    static QImage Draw(Icon icon, int size);
    // The resource file name of an icon, such as "AgentOK.ico".
    static QString FileName(Icon icon);
};
