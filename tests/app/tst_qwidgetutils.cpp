// Raise: how a window comes back to the front from each state.
#include "app/QWidgetUtils.h"

#include <QMainWindow>
#include <QtTest>

class TestWidgetUtils : public QObject
{
    Q_OBJECT

private slots:
    void raiseRestoresWindow_data();
    void raiseRestoresWindow();
};

// State the window is left in before Raise; the two minimised states differ only in what lies
// under the minimisation.
enum class Before { Hidden, Normal, Maximized, MinimizedFromNormal, MinimizedFromMaximized };
Q_DECLARE_METATYPE(Before)

void TestWidgetUtils::raiseRestoresWindow_data()
{
    QTest::addColumn<Before>("before");
    // Whether the window must come back maximised: true only for the rows where showMaximized ran.
    QTest::addColumn<bool>("maximized");
    QTest::newRow("hidden") << Before::Hidden << false;
    QTest::newRow("normal") << Before::Normal << false;
    QTest::newRow("maximised") << Before::Maximized << true;
    QTest::newRow("minimised from normal") << Before::MinimizedFromNormal << false;
    QTest::newRow("minimised from maximised") << Before::MinimizedFromMaximized << true;
}

void TestWidgetUtils::raiseRestoresWindow()
{
    QFETCH(Before, before);
    QFETCH(bool, maximized);

    QMainWindow window;
    switch (before) {
    // Never shown: Raise has to show it as well.
    case Before::Hidden:
        break;
    case Before::Normal:
        window.show();
        break;
    case Before::Maximized:
        window.showMaximized();
        break;
    case Before::MinimizedFromNormal:
        window.show();
        window.showMinimized();
        break;
    case Before::MinimizedFromMaximized:
        window.showMaximized();
        window.showMinimized();
        break;
    }

    // Each row expects Raise to make the window visible and not minimised, and to keep a maximised
    // state from before the minimising rather than drop it.
    Raise(window);
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
    QCOMPARE(window.isMaximized(), maximized);
}

// QTEST_MAIN creates the QApplication that QMainWindow needs.
QTEST_MAIN(TestWidgetUtils)
#include "tst_qwidgetutils.moc"
