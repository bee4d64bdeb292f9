// Both settings dialogs in real windows under Xvfb with a window manager: their texts must fit
// the sizes they open at, and the pictures are kept for a person to look at.
#include "tests/support/gui/ModalBoxAnswerer.h"
#include "tests/support/gui/Screenshot.h"
#include "ui/BoundAgentWindow.h"
#include "ui/SettingsWindow.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

using test_support::ModalBoxAnswerer;
using test_support::SaveScreenshot;

namespace {

const QString kAppName = QStringLiteral("Монитор защиты Вантрел II");

// Waits until the window is on the screen and painted, then takes the whole screen.
void Shoot(QWidget* window, const QString& name)
{
    QVERIFY(QTest::qWaitForWindowExposed(window));
    if (!QTest::qWaitForWindowActive(window, 2000))
        qInfo("%s: not activated; taken all the same", qPrintable(name));
    // One round of painting after the window manager has framed the window.
    QTest::qWait(150);
    QVERIFY2(!SaveScreenshot(name).isEmpty(), qPrintable(name));
}

// The visible labels, buttons, check boxes, group titles, tabs and header sections that are
// narrower or lower than their text needs.
QStringList CutTexts(const QWidget& root)
{
    QStringList cut;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisible())
            continue;
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)
            || qobject_cast<QGroupBox*>(widget)) {
            const QSize need = widget->minimumSizeHint();
            if (widget->width() < need.width() || widget->height() < need.height())
                cut.append(QStringLiteral("%1 %2x%3 < %4x%5")
                               .arg(widget->objectName())
                               .arg(widget->width())
                               .arg(widget->height())
                               .arg(need.width())
                               .arg(need.height()));
        }
        if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) {
                const int need = tabs->fontMetrics().horizontalAdvance(tabs->tabText(i));
                if (tabs->tabRect(i).width() < need)
                    cut.append(QStringLiteral("tab ") + tabs->tabText(i));
            }
        }
        if (auto* header = qobject_cast<QHeaderView*>(widget)) {
            const auto* model = header->model();
            const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
            for (int i = 0; model && i < header->count(); ++i) {
                const QString text = model->headerData(i, header->orientation()).toString();
                if (header->sectionSize(i) < header->fontMetrics().horizontalAdvance(text) + margins)
                    cut.append(QStringLiteral("header ") + text);
            }
        }
    }
    return cut;
}

} // namespace

class TestSettingsDialogsScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void boundAgentWindow();
    void settingsWindow();
};

void TestSettingsDialogsScreens::initTestCase()
{
    QCoreApplication::setApplicationName(kAppName);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs a real display (run-under-xvfb.sh)");
}

void TestSettingsDialogsScreens::boundAgentWindow()
{
    const std::vector<CBoundAgentRecord> others = {CBoundAgentRecord(QStringLiteral("sklad-01"), 5555, QStringLiteral("Склад"))};
    BoundAgentWindow window(others, nullptr);
    window.SetAgent(CBoundAgentRecord(QStringLiteral("buhgalteria.example.lan"), 5555, QStringLiteral("Бухгалтерия")));
    window.show();
    Shoot(&window, QStringLiteral("bound-agent-window"));
    QCOMPARE(window.size(), QSize(320, 150));
    QCOMPARE(CutTexts(window).join(QStringLiteral("; ")), QString());

    // The longest warning, over the dialog.
    ModalBoxAnswerer boxes;
    QStringList cutInBox;
    boxes.LookAtBox([&cutInBox](QMessageBox* box) {
        Shoot(box, QStringLiteral("bound-agent-warning"));
        cutInBox = CutTexts(*box);
    });
    window.findChild<QLineEdit*>(QStringLiteral("m_visibleNameLine"))->setText(QStringLiteral("склад"));
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("m_okButton")), Qt::LeftButton);
    QCOMPARE(boxes.Count(), 1);
    QCOMPARE(boxes.Last().text, QStringLiteral("Закреплённый Менеджер с такими именем уже есть в списке."));
    QCOMPARE(cutInBox.join(QStringLiteral("; ")), QString());
}

void TestSettingsDialogsScreens::settingsWindow()
{
    CMonitoringSettings monitoring;
    monitoring.EnableActiveSearch(false);
    const std::vector<CBoundAgentRecord> pinned = {
        CBoundAgentRecord(QStringLiteral("sklad-01"), 5555, QStringLiteral("Склад")),
        CBoundAgentRecord(QStringLiteral("192.168.10.20"), 5555, QString()),
        CBoundAgentRecord(QStringLiteral("buhgalteria.example.lan"), 6000, QStringLiteral("Бухгалтерия — 2 этаж")),
    };
    SettingsWindow window(nullptr);
    ModalBoxAnswerer boxes;
    QStringList cut;
    boxes.OnDialog([&](QDialog* dialog) {
        // The form asks for 434 x 310; the window grows where its layout needs more room for the
        // texts with the fonts at hand, and never shrinks below the form.
        const QSize need = dialog->minimumSizeHint();
        QCOMPARE(dialog->size(), QSize(qMax(434, need.width()), qMax(310, need.height())));
        qInfo() << "opened at" << dialog->size();
        Shoot(dialog, QStringLiteral("settings-monitoring"));
        cut += CutTexts(*dialog);
        auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("m_tabWidget"));
        tabs->setCurrentIndex(1);
        dialog->findChild<QTableWidget*>(QStringLiteral("m_agentsTable"))->selectRow(1);
        Shoot(dialog, QStringLiteral("settings-pinned"));
        cut += CutTexts(*dialog);

        // A change, then Cancel: the question over the dialog.
        tabs->setCurrentIndex(0);
        dialog->findChild<QAbstractButton*>(QStringLiteral("m_dnsSearchCheck"))->click();
        boxes.Answer(QMessageBox::Yes);
        boxes.LookAtBox([&cut](QMessageBox* box) {
            Shoot(box, QStringLiteral("settings-close-question"));
            cut += CutTexts(*box);
        });
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("m_cancelButton")), Qt::LeftButton);
    });
    QCOMPARE(window.ShowModal(false, CSettings(monitoring, pinned)), int(QDialog::Rejected));
    QCOMPARE(boxes.Count(), 2);
    QCOMPARE(cut.join(QStringLiteral("; ")), QString());
}

QTEST_MAIN(TestSettingsDialogsScreens)
#include "tst_settingsdialogs_screens.moc"
