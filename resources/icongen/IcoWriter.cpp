/*
 * Turns square images into one icon file in memory, then writes it. Write checks every image first
 * and encodes each through EncodeEntry into a bitmap block. It then emits the six-byte file header
 * and one 16-byte directory entry per image, and the offsets in those entries point at the blocks
 * appended after the directory. PutU16 and PutU32 write every multi-byte field.
 */
#include "IcoWriter.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>

namespace {

// Low byte first, the order the icon format uses for all integers.
void PutU16(QByteArray& out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void PutU32(QByteArray& out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((value >> shift) & 0xFF));
}

// The bitmap of one entry: header, colour rows bottom-up, then the 1-bit mask (set = transparent).
QByteArray EncodeEntry(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int size = image.width();
    // Each mask row is padded to a multiple of four bytes: 16 pixels give 4 bytes, and 48 pixels
    // give 8.
    const int maskStride = ((size + 31) / 32) * 4;
    QByteArray out;
    PutU32(out, 40);
    PutU32(out, quint32(size));
    PutU32(out, quint32(size * 2)); // colour rows and mask rows together
    PutU16(out, 1);
    PutU16(out, 32);
    PutU32(out, 0);
    // Bytes of pixel data that follow. For 16 pixels this is 16*16*4 + 4*16 = 1088.
    PutU32(out, quint32(size * size * 4 + maskStride * size));
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);
    // Bottom row first, and each pixel as blue, green, red and alpha bytes.
    for (int y = size - 1; y >= 0; --y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            out.append(char(qBlue(row[x])));
            out.append(char(qGreen(row[x])));
            out.append(char(qRed(row[x])));
            out.append(char(qAlpha(row[x])));
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray mask(maskStride, '\0');
        for (int x = 0; x < size; ++x) {
            // Only fully transparent pixels are masked, with the leftmost pixel in the high bit: x
            // = 9 sets 0x40 in byte 1.
            if (qAlpha(row[x]) == 0)
                mask[x / 8] = char(uchar(mask[x / 8]) | (0x80 >> (x % 8)));
        }
        out.append(mask);
    }
    return out;
}

} // namespace

bool IcoWriter::Write(const QString& path, const QVector<QImage>& images)
{
    // An empty list, or any image that is not square or not 1 to 256 pixels wide, fails before
    // anything is written.
    if (images.isEmpty())
        return false;
    QVector<QByteArray> entries;
    for (const QImage& image : images) {
        if (image.width() != image.height() || image.width() < 1 || image.width() > 256)
            return false;
        entries.append(EncodeEntry(image));
    }
    QByteArray out;
    PutU16(out, 0);
    PutU16(out, 1);
    PutU16(out, quint16(images.size()));
    // Blocks start right after the header and directory, so five images put the first one at 6 +
    // 16*5 = 86.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (int i = 0; i < images.size(); ++i) {
        const int size = images[i].width();
        // The width and height bytes cannot hold 256, so they store it as 0.
        out.append(char(size == 256 ? 0 : size));
        out.append(char(size == 256 ? 0 : size));
        out.append(char(0));
        out.append(char(0));
        PutU16(out, 1);
        PutU16(out, 32);
        PutU32(out, quint32(entries[i].size()));
        PutU32(out, offset);
        offset += quint32(entries[i].size());
    }
    for (const QByteArray& entry : entries)
        out.append(entry);

    // QSaveFile replaces path only on a successful commit, so a failure leaves any earlier file as
    // it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(out);
    return file.commit();
}
