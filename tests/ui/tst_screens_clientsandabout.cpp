// Pictures for a person to look at, taken on a real display (run-under-xvfb.sh --wm): the clients
// table full of an office's clients, and the About box at its fixed size.
#include "ui/AboutWindow.h"
#include "ui/ClientsTable.h"

#include "tests/support/ClientRecordList.h"
#include "tests/support/gui/ClientsTableForm.h"
#include "tests/support/gui/Screenshot.h"

#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTextBrowser>

// Both cases show a real window, wait for the window manager, and save two pictures: the whole
// screen and the widget alone.
class ScreensTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void clientsTable();
    void aboutBox();
};

void ScreensTest::initTestCase()
{
    // Without an X display there are no frames to photograph, so every case is skipped.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs a real display (run-under-xvfb.sh)");
    QCoreApplication::setOrganizationName(QStringLiteral("VntTests"));
    QCoreApplication::setApplicationName(QStringLiteral("Монитор защиты Вантрел II"));
    // Clears the saved settings stored under these names, so the widgets open with no stored
    // state.
    QFile::remove(QSettings(QCoreApplication::organizationName(), QCoreApplication::applicationName()).fileName());
}

void ScreensTest::clientsTable()
{
    ClientsTable table;
    test_support::ApplyClientsTableForm(table);
    table.setWindowTitle(QStringLiteral("Клиенты"));
    table.resize(780, 420);
    table.move(40, 40);
    // Set before SetData, so the data goes in with column 2 already marked as sorted.
    table.horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
    table.SetData(test_support::MakeClientRecords(test_support::OfficeClients(40)));
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QTest::qWait(200); // the window manager's frame
    QVERIFY(!test_support::SaveScreenshot(QStringLiteral("clients-table-screen")).isEmpty());
    QVERIFY(!test_support::SaveScreenshot(QStringLiteral("clients-table"), &table).isEmpty());
}

void ScreensTest::aboutBox()
{
    AboutWindow about;
    about.move(40, 40);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QTest::qWait(200);
    // Fixed size; a scroll bar maximum of zero means the text fits without scrolling.
    QCOMPARE(about.size(), QSize(475, 460));
    const auto* browser = about.findChild<QTextBrowser*>("m_mainBrowser");
    QCOMPARE(browser->verticalScrollBar()->maximum(), 0);
    QVERIFY(!test_support::SaveScreenshot(QStringLiteral("about-box-screen")).isEmpty());
    QVERIFY(!test_support::SaveScreenshot(QStringLiteral("about-box"), &about).isEmpty());
}

QTEST_MAIN(ScreensTest)
#include "tst_screens_clientsandabout.moc"
