// The tray icon: which pinned Managers count as lost and when, the blinking between the normal
// and the alarm icon, the balloon's text, the menu and the click. Offscreen there is no tray, but
// the icon object works all the same.
#include "ui/BoundedOfflineAgents.h"
#include "ui/IconChanger.h"
#include "ui/TrayIcon.h"

#include "engine/AgentVisibleInfo.h"
#include "resources/MonitorResources.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Names with a state: "A" pinned and offline, "A+" pinned and answering, "A~" pinned, online but
// lagging, "A?" unpinned and offline.
std::vector<CAgentVisibleInfo> Agents(const QStringList& specs)
{
    std::vector<CAgentVisibleInfo> agents;
    // Ports count up per call, so three specs get 5555, 5556 and 5557.
    unsigned short port = 5555;
    // Taken by value so that chop below alters only this copy.
    for (QString spec : specs) {
        bool bound = true;
        bool online = false;
        bool lagging = true;
        if (spec.endsWith('+')) {
            online = true;
            lagging = false;
        } else if (spec.endsWith('~')) {
            online = true;
        } else if (spec.endsWith('?')) {
            bound = false;
        }
        // The suffix is cut only after all flags were read from it.
        if (spec.endsWith('+') || spec.endsWith('~') || spec.endsWith('?'))
            spec.chop(1);
        // Name and host both come from the cut spec, the host in lower case; the Guid is empty and
        // the last argument is always false.
        agents.emplace_back(spec, spec.toLower(), port++, CAgentVisibleInfo::Guid{}, bound, online, lagging, false);
    }
    return agents;
}

// Turns a QStringList into the vector type that SetAgents returns and OfflineAgentsMessage takes,
// so QCOMPARE can compare them directly.
std::vector<QString> Names(const QStringList& names)
{
    return std::vector<QString>(names.begin(), names.end());
}

// One update of the list: the Managers, the names reported lost, whether any pinned one is offline.
struct Step
{
    // Each spec starts as pinned, offline and lagging and its suffix flips flags, so "B~" gives
    // pinned, online and lagging, and "A?" gives unpinned, offline and still lagging.
    QStringList agents;
    QStringList lost;
    // Expected value of !IsEmpty() after this step.
    bool anyOffline;
};

// Both icons are rendered at one size and format, so that comparing the images compares their
// pixels.
QImage Image(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// QTest::addColumn and QFETCH need these types registered as metatypes.
Q_DECLARE_METATYPE(std::vector<Step>)
Q_DECLARE_METATYPE(QSystemTrayIcon::ActivationReason)

class TestTrayIcon : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TrayIcon> m_tray;
    QImage m_normal;
    QImage m_alarm;

    // Null when the tray has no IconChanger child or the changer has no QTimer child; init checks
    // this, so the tests may dereference the result.
    QTimer* BlinkTimer() const
    {
        auto* changer = m_tray->findChild<IconChanger*>();
        return changer ? changer->findChild<QTimer*>() : nullptr;
    }

    // One tick of the blinking, without waiting out its second.
    void Tick() const
    {
        auto* changer = m_tray->findChild<IconChanger*>();
        QVERIFY(changer);
        // Calls the slot by name at once on this thread; invokeMethod returns false when no such
        // slot exists, which fails the test.
        QVERIFY(QMetaObject::invokeMethod(changer, "OnTimerTimeout", Qt::DirectConnection));
    }

    bool ShowsNormal() const { return Image(m_tray->icon()) == m_normal; }
    bool ShowsAlarm() const { return Image(m_tray->icon()) == m_alarm; }

private slots:
    void initTestCase()
    {
        InitMonitorResources();
        m_normal = Image(QIcon(QStringLiteral(":/res/VntMonitor.ico")));
        m_alarm = Image(QIcon(QStringLiteral(":/res/VntMonitorAlarm.ico")));
        // Were the two images equal, ShowsNormal and ShowsAlarm would both hold and the blinking
        // tests would prove nothing.
        QVERIFY(m_normal != m_alarm);
        // menuEntries expects the first menu entry to carry this same text.
        QCoreApplication::setApplicationName(QStringLiteral("Монитор защиты"));
    }

    void init()
    {
        // A fresh tray per test function, so blink state and the notification flag never carry
        // over; cleanup destroys it.
        m_tray = std::make_unique<TrayIcon>(nullptr, nullptr);
        QVERIFY(BlinkTimer());
    }

    void cleanup() { m_tray.reset(); }

    void offlineSet_data()
    {
        QTest::addColumn<std::vector<Step>>("steps");
        QTest::newRow("lost once, not again while it stays offline")
            << std::vector<Step>{{{"A+", "B+"}, {}, false}, {{"A", "B+"}, {"A"}, true}, {{"A", "B+"}, {}, true}};
        QTest::newRow("two at once, in ascending order")
            << std::vector<Step>{{{"b+", "a+", "B+"}, {}, false}, {{"b", "a", "B"}, {"B", "a", "b"}, true}};
        QTest::newRow("back online, then lost again")
            << std::vector<Step>{{{"A"}, {"A"}, true}, {{"A+"}, {}, false}, {{"A"}, {"A"}, true}};
        QTest::newRow("one more lost while another stays lost")
            << std::vector<Step>{{{"A", "B+"}, {"A"}, true}, {{"A", "B"}, {"B"}, true}, {{"A+", "B"}, {}, true}};
        QTest::newRow("unpinned offline and pinned lagging do not count")
            << std::vector<Step>{{{"A?", "B~", "C+"}, {}, false}};
        QTest::newRow("unpinning the lost one ends it")
            << std::vector<Step>{{{"A"}, {"A"}, true}, {{"A?"}, {}, false}};
        QTest::newRow("Managers sharing a name count once")
            << std::vector<Step>{{{"A", "A"}, {"A"}, true}, {{"A", "A+"}, {}, true}};
        QTest::newRow("an empty list clears the set")
            << std::vector<Step>{{{"Склад", "A"}, {"A", "Склад"}, true}, {{}, {}, false}, {{"Склад"}, {"Склад"}, true}};
    }

    void offlineSet()
    {
        QFETCH(std::vector<Step>, steps);
        // A new set per row, empty from the start.
        BoundedOfflineAgents offline;
        QVERIFY(offline.IsEmpty());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            // The newly lost names must match exactly, order included.
            QCOMPARE(offline.SetAgents(Agents(step.agents)), Names(step.lost));
            QVERIFY2(offline.IsEmpty() == !step.anyOffline, qPrintable(QStringLiteral("step %1").arg(i)));
        }
    }

    void blinksWhilePinnedManagerOffline()
    {
        QTimer* timer = BlinkTimer();
        QVERIFY(ShowsNormal());
        QVERIFY(!timer->isActive());

        // An unpinned Manager going offline changes nothing.
        m_tray->SetAgents(Agents({"A?", "B+"}));
        QVERIFY(!timer->isActive());

        m_tray->SetAgents(Agents({"A?", "B"}));
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
        QVERIFY(!timer->isSingleShot());
        // The first timeout, not SetAgents, switches the icon.
        QVERIFY(ShowsNormal()); // the first change comes with the timer
        Tick();
        QVERIFY(ShowsAlarm());
        Tick();
        QVERIFY(ShowsNormal());
        // The third tick leaves the alarm icon showing, so the next update is checked against it.
        Tick();

        // Further updates keep it blinking from the icon shown.
        m_tray->SetAgents(Agents({"A?", "B"}));
        QVERIFY(timer->isActive());
        QVERIFY(ShowsAlarm());

        // Back online while the alarm icon is shown: the blinking stops on the normal icon.
        m_tray->SetAgents(Agents({"A?", "B+"}));
        QVERIFY(!timer->isActive());
        QVERIFY(ShowsNormal());
    }

    void unpinningStopsBlinking()
    {
        // A single pinned offline Manager starts the blinking; one tick puts the alarm icon up.
        m_tray->SetAgents(Agents({"B"}));
        Tick();
        QVERIFY(ShowsAlarm());
        // The same Manager, now unpinned, no longer counts.
        m_tray->SetAgents(Agents({"B?"}));
        QVERIFY(!BlinkTimer()->isActive());
        QVERIFY(ShowsNormal());
    }

    // The real timer, once: the alarm icon shows about a second after the Manager was lost.
    void blinksByItself()
    {
        m_tray->SetEnableNotifications(true);
        m_tray->SetAgents(Agents({"B"}));
        // 2500 ms is more than twice the 1000 ms interval, which leaves slack for a slow run.
        QTRY_VERIFY_WITH_TIMEOUT(ShowsAlarm(), 2500);
    }

    void balloonText_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("text");
        // Names are quoted, joined by a comma and a space, kept in the given order and followed by
        // a period.
        QTest::newRow("one") << QStringList{"Склад"} << QStringLiteral("Потеряна связь с Менеджером(-ами) защиты \"Склад\".");
        QTest::newRow("two, in the given order")
            << QStringList{"Alpha", "Бета"}
            << QStringLiteral("Потеряна связь с Менеджером(-ами) защиты \"Alpha\", \"Бета\".");
        QTest::newRow("a name that looks like a placeholder stays as it is")
            << QStringList{"%1", "x"} << QStringLiteral("Потеряна связь с Менеджером(-ами) защиты \"%1\", \"x\".");
    }

    void balloonText()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, text);
        QCOMPARE(TrayIcon::OfflineAgentsMessage(Names(names)), text);
    }

    // The balloon comes only with notifications on and only for names just lost.
    void balloonOnlyWhenAskedFor()
    {
        // With notifications off, nothing is shown; with them on, an empty list also shows
        // nothing.
        QVERIFY(!m_tray->ShowOfflineAgentsMessage(Names({"Склад"})));
        m_tray->SetEnableNotifications(true);
        QVERIFY(!m_tray->ShowOfflineAgentsMessage({}));
        QVERIFY(m_tray->ShowOfflineAgentsMessage(Names({"Склад"})));
        m_tray->SetEnableNotifications(false);
        QVERIFY(!m_tray->ShowOfflineAgentsMessage(Names({"Склад"})));
    }

    void menuEntries()
    {
        QMenu* menu = m_tray->contextMenu();
        QVERIFY(menu);
        const QList<QAction*> actions = menu->actions();
        // Exactly three entries: the window entry, a separator and exit.
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions[0]->text(), QStringLiteral("Монитор защиты"));
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2]->text(), QStringLiteral("Выход"));
        QVERIFY(actions[0]->shortcut().isEmpty());
        QVERIFY(actions[2]->shortcut().isEmpty());

        // Each spy checks that an action emits only its own signal.
        QSignalSpy raise(m_tray.get(), &TrayIcon::RaiseWindowPressed);
        QSignalSpy close(m_tray.get(), &TrayIcon::ClosePressed);
        actions[0]->trigger();
        QCOMPARE(raise.count(), 1);
        QCOMPARE(close.count(), 0);
        actions[2]->trigger();
        QCOMPARE(raise.count(), 1);
        QCOMPARE(close.count(), 1);
    }

    void clickRaisesWindow_data()
    {
        QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
        QTest::addColumn<int>("raises");
        // Only a plain click raises the window; no reason ever closes it.
        QTest::newRow("plain click") << QSystemTrayIcon::Trigger << 1;
        QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << 0;
        QTest::newRow("context menu") << QSystemTrayIcon::Context << 0;
        QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << 0;
        QTest::newRow("unknown") << QSystemTrayIcon::Unknown << 0;
    }

    void clickRaisesWindow()
    {
        QFETCH(QSystemTrayIcon::ActivationReason, reason);
        QFETCH(int, raises);
        QSignalSpy raise(m_tray.get(), &TrayIcon::RaiseWindowPressed);
        QSignalSpy close(m_tray.get(), &TrayIcon::ClosePressed);
        // Emitting activated runs the tray's handler with no real tray present.
        emit m_tray->activated(reason);
        QCOMPARE(raise.count(), raises);
        QCOMPARE(close.count(), 0);
    }

    // The tray must be visible right after construction, before any call.
    void shownAtOnce() { QVERIFY(m_tray->isVisible()); }
};

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
