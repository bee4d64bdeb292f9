// The icons drawn at build time load from the resources with every size, and the five Manager
// states stay apart at 16 pixels by their outline alone, for users who do not tell the colours
// apart.
#include "resources/MonitorResources.h"

#include <QIcon>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QSize>
#include <QtTest>

namespace {

const QStringList kIcons{
    QStringLiteral(":/res/VntMonitor.ico"), QStringLiteral(":/res/VntMonitorAlarm.ico"),
    QStringLiteral(":/res/AgentOK.ico"),    QStringLiteral(":/res/AgentBad.ico"),
    QStringLiteral(":/res/AgentOKM.ico"),   QStringLiteral(":/res/AgentBadM.ico"),
    QStringLiteral(":/res/AgentNoM.ico"),
};

const QList<int> kSizes{16, 24, 32, 48, 64};

// Pixels that are mostly opaque: the outline a person sees whatever the colours.
QImage Silhouette(const QString& path)
{
    const QImage image = QIcon(path).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    QImage mask(image.size(), QImage::Format_Mono);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            mask.setPixel(x, y, qAlpha(image.pixel(x, y)) >= 128 ? 1 : 0);
    }
    return mask;
}

// Lightness of each pixel over a white background, as a grey-only viewer sees it.
QImage Greys(const QString& path)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, QIcon(path).pixmap(16, 16));
    painter.end();
    return image.convertToFormat(QImage::Format_Grayscale8);
}

int DifferentPixels(const QImage& a, const QImage& b, int threshold)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > threshold)
                ++count;
        }
    }
    return count;
}

} // namespace

class TestMonitorResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { InitMonitorResources(); }

    void iconLoadsWithEverySize_data()
    {
        QTest::addColumn<QString>("path");
        for (const QString& path : kIcons)
            QTest::newRow(qPrintable(path)) << path;
    }

    void iconLoadsWithEverySize()
    {
        QFETCH(QString, path);
        QImageReader reader(path);
        QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
        QCOMPARE(reader.imageCount(), kSizes.size());

        const QIcon icon(path);
        QVERIFY(!icon.isNull());
        QList<int> sizes;
        for (const QSize& size : icon.availableSizes()) {
            QCOMPARE(size.width(), size.height());
            sizes.append(size.width());
        }
        std::sort(sizes.begin(), sizes.end());
        QCOMPARE(sizes, kSizes);

        // Something is drawn at every size, and the corners stay see-through.
        for (int size : kSizes) {
            const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(image.size(), QSize(size, size));
            int opaque = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x)
                    opaque += qAlpha(image.pixel(x, y)) >= 128 ? 1 : 0;
            }
            QVERIFY2(opaque > size * size / 4, qPrintable(QStringLiteral("%1 px nearly empty").arg(size)));
            QCOMPARE(qAlpha(image.pixel(size - 1, 0)), 0);
        }
    }

    // Two states that differed only in hue would look alike to a colour-blind user, or in grey.
    void statesDifferInShapeAndLightness()
    {
        const QStringList states = kIcons.mid(2);
        for (int i = 0; i < states.size(); ++i) {
            for (int j = i + 1; j < states.size(); ++j) {
                const QString pair = states[i] + QStringLiteral(" / ") + states[j];
                const QImage a = Silhouette(states[i]);
                const QImage b = Silhouette(states[j]);
                int outline = 0;
                for (int y = 0; y < 16; ++y) {
                    for (int x = 0; x < 16; ++x)
                        outline += a.pixelIndex(x, y) != b.pixelIndex(x, y) ? 1 : 0;
                }
                QVERIFY2(outline >= 12, qPrintable(pair + QStringLiteral(": outlines differ in %1 px").arg(outline)));
                const int grey = DifferentPixels(Greys(states[i]), Greys(states[j]), 64);
                QVERIFY2(grey >= 20, qPrintable(pair + QStringLiteral(": greys differ in %1 px").arg(grey)));
            }
        }
        // The alarm icon must stand out from the normal one while it blinks.
        const int blink = DifferentPixels(Greys(kIcons[0]), Greys(kIcons[1]), 64);
        QVERIFY2(blink >= 20, qPrintable(QStringLiteral("blink differs in %1 px").arg(blink)));
    }
};

QTEST_MAIN(TestMonitorResources)
#include "tst_monitorresources.moc"
