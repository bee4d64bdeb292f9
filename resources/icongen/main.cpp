// Draws the monitor's icons, run by the build:
//   vnticongen OUTPUT_DIR [--preview FILE.png]   the .ico files that the resource list takes
//   vnticongen --png OUTPUT_DIR                  NAME.png pictures of them for the help pages
#include "IcoWriter.h"
#include "IconPainter.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QVector>

#include <cstdio>

namespace {

const QVector<IconPainter::Icon> kIcons{
    IconPainter::Icon::Application, IconPainter::Icon::ApplicationAlarm, IconPainter::Icon::Online,
    IconPainter::Icon::Lagging,     IconPainter::Icon::PinnedOnline,     IconPainter::Icon::PinnedLagging,
    IconPainter::Icon::PinnedOffline};

// The largest size comes first: a plain image reader takes the first entry.
const QVector<int> kSizes{64, 48, 32, 24, 16};

// Every icon at every size side by side; then the 16-pixel ones enlarged four times with square
// pixels, once in colour and once in grey, as a user without colour vision sees them.
QImage Preview()
{
    const int cell = 72;
    QImage sheet(cell * kIcons.size(), cell * (kSizes.size() + 2), QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    for (int i = 0; i < kIcons.size(); ++i) {
        for (int s = 0; s < kSizes.size(); ++s)
            p.drawImage(i * cell + 4, s * cell + 4, IconPainter::Draw(kIcons[i], kSizes[s]));
        QImage small(16, 16, QImage::Format_ARGB32);
        small.fill(Qt::white);
        QPainter onWhite(&small);
        onWhite.drawImage(0, 0, IconPainter::Draw(kIcons[i], 16));
        onWhite.end();
        const QImage large = small.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        p.drawImage(i * cell + 4, kSizes.size() * cell + 4, large);
        p.drawImage(i * cell + 4, (kSizes.size() + 1) * cell + 4, large.convertToFormat(QImage::Format_Grayscale8));
    }
    return sheet;
}

// The size the help pages show them at: the state icons' shapes read clearly beside the text.
const int kHelpSize = 32;

bool MakeFolder(const QString& dir)
{
    if (QDir().mkpath(dir))
        return true;
    std::fprintf(stderr, "vnticongen: cannot create %s\n", qPrintable(dir));
    return false;
}

int WritePictures(const QString& outDir)
{
    if (!MakeFolder(outDir))
        return 1;
    for (IconPainter::Icon icon : kIcons) {
        const QString path =
            QDir(outDir).filePath(QFileInfo(IconPainter::FileName(icon)).completeBaseName() + QStringLiteral(".png"));
        if (!IconPainter::Draw(icon, kHelpSize).save(path)) {
            std::fprintf(stderr, "vnticongen: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: vnticongen OUTPUT_DIR [--preview FILE.png] | vnticongen --png OUTPUT_DIR\n");
        return 2;
    }
    if (QString::fromLatin1(argv[1]) == QLatin1String("--png"))
        return argc == 3 ? WritePictures(QString::fromLocal8Bit(argv[2])) : 2;
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    if (!MakeFolder(outDir))
        return 1;
    for (IconPainter::Icon icon : kIcons) {
        QVector<QImage> images;
        for (int size : kSizes)
            images.append(IconPainter::Draw(icon, size));
        const QString path = QDir(outDir).filePath(IconPainter::FileName(icon));
        if (!IcoWriter::Write(path, images)) {
            std::fprintf(stderr, "vnticongen: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    if (argc >= 4 && QString::fromLatin1(argv[2]) == QLatin1String("--preview")) {
        if (!Preview().save(QString::fromLocal8Bit(argv[3])))
            return 1;
    }
    return 0;
}
