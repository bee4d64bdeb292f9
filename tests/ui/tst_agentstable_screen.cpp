// The Managers table in a real window on an X display, filled as an office would fill it: Latin
// and Cyrillic names, every state, local Managers, one selected. Saves pictures for a person to
// look at (agentstable-screen.png: the whole screen; agentstable.png: the window alone).
#include "tests/support/gui/AgentsTableForm.h"
#include "tests/support/gui/Screenshot.h"
#include "ui/AgentsTable.h"

#include "engine/AgentVisibleInfo.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

namespace {

CAgentVisibleInfo Manager(const QString& name, const QString& host, bool bound, bool online, bool lagging,
                          bool local = false)
{
    CAgentVisibleInfo::Guid guid{};
    guid[0] = static_cast<unsigned char>(qHash(host));
    return CAgentVisibleInfo(name, host, 5555, guid, bound, online, lagging, local);
}

} // namespace

class TestAgentsTableScreen : public QObject
{
    Q_OBJECT

private slots:
    void filledTable()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs a real display: run under tests/support/run-under-xvfb.sh");

        QWidget window;
        window.setWindowTitle(QStringLiteral("Монитор защиты Вантрел II"));
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* table = new AgentsTable(&window);
        test_support::ApplyAgentsTableForm(table);
        layout->addWidget(table);

        const std::vector<CAgentVisibleInfo> managers{
            Manager(QStringLiteral("Бухгалтерия"), "buh.office.lan", true, true, false),
            Manager(QStringLiteral("Склад №2"), "sklad2.office.lan", true, true, true),
            Manager(QStringLiteral("Филиал Екатеринбург"), "ekb.office.lan", true, false, true),
            Manager(QStringLiteral("licence-srv01"), "licence-srv01", false, true, false),
            Manager(QStringLiteral("Отдел кадров"), "hr.office.lan", false, true, true),
            Manager(QStringLiteral("build-farm.example.com"), "build-farm.example.com", false, true, false),
            Manager(QStringLiteral("ws-ivanova"), "ws-ivanova", false, true, false, true),
            Manager(QStringLiteral("Сервер разработки"), "dev.office.lan", true, true, false, true),
            Manager(QStringLiteral("<b>Лаборатория</b>"), "lab.office.lan", false, true, false),
            Manager(QStringLiteral("Цех Ёлкино"), "elkino.office.lan", true, true, true),
        };
        table->SetData(managers);
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, 0)->text() == QStringLiteral("Филиал Екатеринбург"))
                table->selectRow(row);
        }
        QVERIFY(table->IsBoundSelected());

        window.resize(280, 360);
        window.move(40, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50); // let the window finish painting before the screen is read

        // No name is cut off at the column's edge; markup in a name is shown as typed.
        const QFontMetrics metrics(table->font());
        const int room = table->columnWidth(0) - table->iconSize().width() - 12;
        for (int row = 0; row < table->rowCount(); ++row) {
            const QString text = table->item(row, 0)->text();
            QVERIFY2(metrics.horizontalAdvance(text) <= room, qPrintable(text));
        }

        QVERIFY(!test_support::SaveScreenshot(QStringLiteral("agentstable-screen")).isEmpty());
        QVERIFY(!test_support::SaveScreenshot(QStringLiteral("agentstable"), &window).isEmpty());
    }
};

QTEST_MAIN(TestAgentsTableScreen)
#include "tst_agentstable_screen.moc"
