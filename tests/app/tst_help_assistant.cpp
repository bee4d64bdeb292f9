// The real help viewer opens the collection that the build made: run on an X display
// (run-under-xvfb.sh) from build/helpcheck, so that the collection is found where the monitor
// looks for it, in the folder above the program's folder. The screenshots go to
// build/screenshots/help-*.png.
#include "app/HelpViewer.h"
#include "tests/support/gui/Screenshot.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The heading bars of the two pages (resources/help/help.css): each page is recognised on the
// screen by its own colour, which neither the viewer nor an error page shows.
const QRgb g_mainPageHeading = qRgb(0x1f, 0x4e, 0x79);
const QRgb g_supportPageHeading = qRgb(0x2e, 0x6b, 0x30);
// The fill of the "online" state icons (resources/icongen): their pictures are in the collection.
const QRgb g_onlineIconFill = qRgb(0x2e, 0x9e, 0x3e);
// The viewer's first start builds its search index; later pages come at once.
const int g_showTimeoutMs = 30000;

bool ScreenShows(QRgb color)
{
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < screen.height(); y += 2) {
        const QRgb* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); x += 2) {
            if ((line[x] & RGB_MASK) == (color & RGB_MASK))
                return true;
        }
    }
    return false;
}

} // namespace

class TestHelpAssistant : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void viewerShowsOurPages();

private:
    QTemporaryDir m_dataHome;
};

void TestHelpAssistant::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display: run under run-under-xvfb.sh");
    QVERIFY(QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/../Vantrel-II.qhc")));
    // The viewer copies the collection into its data folder: one of this test's own.
    QVERIFY(m_dataHome.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome.path()));
}

void TestHelpAssistant::viewerShowsOurPages()
{
    QVERIFY(ShowVantrelHelp(QStringLiteral("vntmonitor.htm")));
    QTRY_VERIFY_WITH_TIMEOUT(ScreenShows(g_mainPageHeading), g_showTimeoutMs);
    QVERIFY(!test_support::SaveScreenshot(QStringLiteral("help-vntmonitor")).isEmpty());
    QVERIFY(QFileInfo::exists(m_dataHome.filePath(QStringLiteral("Talvex-Morrind/Vantrel-II/Vantrel-II.qhc"))));

    // The same viewer switches to the support page.
    QVERIFY(ShowVantrelHelp(QStringLiteral("support.htm")));
    QTRY_VERIFY_WITH_TIMEOUT(ScreenShows(g_supportPageHeading) && !ScreenShows(g_mainPageHeading), g_showTimeoutMs);
    QVERIFY(!test_support::SaveScreenshot(QStringLiteral("help-support")).isEmpty());

    // The table of the Managers' state icons, further down the main page.
    QVERIFY(ShowVantrelHelp(QStringLiteral("vntmonitor.htm#states")));
    QTRY_VERIFY_WITH_TIMEOUT(ScreenShows(g_onlineIconFill) && !ScreenShows(g_supportPageHeading), g_showTimeoutMs);
    QVERIFY(!test_support::SaveScreenshot(QStringLiteral("help-states")).isEmpty());
}

QTEST_MAIN(TestHelpAssistant)
#include "tst_help_assistant.moc"
