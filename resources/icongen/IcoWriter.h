#pragma once

#include <QImage>
#include <QString>
#include <QVector>

// Writes square images as one Windows icon file: a directory of 32-bit BGRA bitmaps with their
// transparency masks, one entry per size, the form every icon reader understands.
class IcoWriter
{
public:
    // images: square ARGB images of 1 to 256 pixels, one per size.
    static bool Write(const QString& path, const QVector<QImage>& images);
};
