// The Managers table: state icons, order, the selection across refreshes, and the requests of
// its context menu. The table gets the view settings of the main window's form.
#include "tests/support/gui/AgentsTableForm.h"
#include "tests/support/gui/ModalBoxAnswerer.h"
#include "ui/AgentsTable.h"

#include "engine/AgentVisibleInfo.h"
#include "resources/MonitorResources.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Builds a snapshot step by step: an unpinned, answering, remote Manager named `name` on host
// name.toLower(), port 5555, without GUID, unless told otherwise.
class Agent
{
public:
    // The host defaults to the lower-cased name, so Agent("Alpha") has host "alpha"; the port
    // starts at 5555 and the GUID at all zeros.
    explicit Agent(const QString& name)
        : m_name(name)
        , m_host(name.toLower())
    {
    }
    Agent& Host(const QString& host)
    {
        m_host = host;
        return *this;
    }
    Agent& Port(unsigned short port)
    {
        m_port = port;
        return *this;
    }
    Agent& Guid(unsigned char last)
    {
        // All bytes are zero except byte 15, so Guid(0) equals having no GUID. The tests read byte
        // 15 back to tell Managers apart.
        m_guid.fill(0);
        m_guid[15] = last;
        return *this;
    }
    Agent& Bound()
    {
        m_bound = true;
        return *this;
    }
    Agent& Lagging()
    {
        m_lagging = true;
        return *this;
    }
    // An offline Manager is lagging too.
    Agent& Offline()
    {
        m_online = false;
        m_lagging = true;
        return *this;
    }
    Agent& Local()
    {
        m_local = true;
        return *this;
    }
    operator CAgentVisibleInfo() const
    {
        // The arguments go in the order name, host, port, GUID, pinned, online, lagging, local.
        // The direct constructor calls in stateIcon_data use the same order to build states the
        // builder cannot.
        return CAgentVisibleInfo(m_name, m_host, m_port, m_guid, m_bound, m_online, m_lagging, m_local);
    }

private:
    QString m_name;
    QString m_host;
    unsigned short m_port = 5555;
    CAgentVisibleInfo::Guid m_guid{};
    bool m_bound = false;
    bool m_online = true;
    bool m_lagging = false;
    bool m_local = false;
};

// Wraps the vector so it can serve as a QTest data column, registered by Q_DECLARE_METATYPE below.
struct Agents
{
    std::vector<CAgentVisibleInfo> list;
};

QImage IconImage(const QIcon& icon)
{
    // Both icons are rendered at 16x16 in the same pixel format, so QCOMPARE checks what is drawn
    // rather than which file object is held.
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

Q_DECLARE_METATYPE(Agents)

class TestAgentsTable : public QObject
{
    Q_OBJECT

private:
    // Created afresh in init for every test function and data row and destroyed in cleanup, so no
    // selection or sort order carries over.
    std::unique_ptr<AgentsTable> m_table;

    QStringList RowTexts() const
    {
        QStringList texts;
        // Column 0 texts in view order, which follows the current sort.
        for (int row = 0; row < m_table->rowCount(); ++row)
            texts.append(m_table->item(row, 0)->text());
        return texts;
    }

    // Returns the first row, in view order, whose text begins with name, or -1. A local Manager's
    // row reads name(local), and the prefix match still finds it.
    int RowOfName(const QString& name) const
    {
        for (int row = 0; row < m_table->rowCount(); ++row) {
            if (m_table->item(row, 0)->text().startsWith(name))
                return row;
        }
        return -1;
    }

    QString SelectedHost() const
    {
        QString host = QStringLiteral("<none>");
        unsigned short port = 0;
        m_table->GetSelectedAgentHost(host, port);
        return host;
    }

    // The host of the row the view shows selected, read from the row's text through the list given.
    QString HostShownSelected(const std::vector<CAgentVisibleInfo>& list) const
    {
        const QModelIndexList selected = m_table->selectionModel()->selectedRows();
        if (selected.isEmpty())
            return QStringLiteral("<none>");
        const QString text = m_table->item(selected.first().row(), 0)->text();
        for (const CAgentVisibleInfo& info : list) {
            if (info.GetDisplayName() == text)
                return info.GetHostName();
        }
        // A row text that matches no display name yields a marker naming that text, so the failure
        // message shows which row it was.
        return QStringLiteral("<unknown row %1>").arg(text);
    }

    // In viewport coordinates, as the QTest mouse functions on the viewport expect.
    QPoint RowCenter(int row) const { return m_table->visualItemRect(m_table->item(row, 0)).center(); }

    // As the window system does it: the press, then the context-menu event, then the release.
    void RightClick(const QPoint& at)
    {
        QWidget* viewport = m_table->viewport();
        QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, at);
        // The event carries both the viewport-local point and its global position from
        // mapToGlobal.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
        QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, at);
    }

    void ClickHeader()
    {
        QHeaderView* header = m_table->horizontalHeader();
        // The middle of the first section, in header viewport coordinates; each click reverses the
        // sort order, as order checks.
        const QPoint center(header->sectionViewportPosition(0) + header->sectionSize(0) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, center);
    }

private slots:
    // Runs once, before any test, ahead of the :/res/ icon paths that stateIcon compares against.
    void initTestCase() { InitMonitorResources(); }

    void init()
    {
        m_table = std::make_unique<AgentsTable>(nullptr);
        test_support::ApplyAgentsTableForm(m_table.get());
        m_table->resize(300, 400);
        // Shown and exposed so that visual rects, mouse clicks and the context menu work on real
        // geometry.
        m_table->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_table.get()));
    }

    void cleanup() { m_table.reset(); }

    void stateIcon_data()
    {
        QTest::addColumn<Agents>("agent");
        QTest::addColumn<QString>("icon");
        // The expected icons follow these rules. Unpinned Managers show bad only when lagging.
        // Pinned ones show pinned-bad when online and lagging, and pinned-offline whenever
        // offline, whatever the lagging flag.
        const QString ok = QStringLiteral(":/res/AgentOK.ico");
        const QString bad = QStringLiteral(":/res/AgentBad.ico");
        const QString okPinned = QStringLiteral(":/res/AgentOKM.ico");
        const QString badPinned = QStringLiteral(":/res/AgentBadM.ico");
        const QString offPinned = QStringLiteral(":/res/AgentNoM.ico");
        // Every combination of pinned, online, lagging; the local flag changes nothing.
        QTest::newRow("answering") << Agents{{Agent("m")}} << ok;
        QTest::newRow("answering, local") << Agents{{Agent("m").Local()}} << ok;
        QTest::newRow("lagging") << Agents{{Agent("m").Lagging()}} << bad;
        QTest::newRow("offline") << Agents{{Agent("m").Offline()}} << bad;
        // Built directly because Offline() always sets lagging too; this row shows that being
        // offline alone does not give an unpinned Manager the bad icon.
        QTest::newRow("offline, not lagging") << Agents{{CAgentVisibleInfo("m", "m", 1, {}, false, false, false, false)}}
                                              << ok;
        QTest::newRow("pinned, answering") << Agents{{Agent("m").Bound()}} << okPinned;
        QTest::newRow("pinned, answering, local") << Agents{{Agent("m").Bound().Local()}} << okPinned;
        QTest::newRow("pinned, lagging") << Agents{{Agent("m").Bound().Lagging()}} << badPinned;
        QTest::newRow("pinned, offline") << Agents{{Agent("m").Bound().Offline()}} << offPinned;
        QTest::newRow("pinned, offline, not lagging")
            << Agents{{CAgentVisibleInfo("m", "m", 1, {}, true, false, false, false)}} << offPinned;
    }

    void stateIcon()
    {
        QFETCH(Agents, agent);
        QFETCH(QString, icon);
        m_table->SetData(agent.list);
        QCOMPARE(m_table->rowCount(), 1);
        QCOMPARE(IconImage(m_table->item(0, 0)->icon()), IconImage(QIcon(icon)));
    }

    void order_data()
    {
        QTest::addColumn<Agents>("agents");
        QTest::addColumn<QStringList>("ascending");
        QTest::addColumn<QStringList>("descending");
        // Sorted without regard to case: "Alpha" comes before "beta", and every Latin name comes
        // before every Cyrillic one.
        QTest::newRow("names ignoring case, Latin before Cyrillic")
            << Agents{{Agent("beta"), Agent("Дельта"), Agent("Alpha"), Agent("gamma"), Agent("альфа")}}
            << QStringList{"Alpha", "beta", "gamma", "альфа", "Дельта"}
            << QStringList{"Дельта", "альфа", "gamma", "beta", "Alpha"};
        // Local rows read name(local) and come first in both directions; among themselves they
        // follow the chosen direction, y before z ascending and z before y descending.
        QTest::newRow("local Managers head the list both ways")
            << Agents{{Agent("b"), Agent("z").Local(), Agent("a"), Agent("y").Local(), Agent("c")}}
            << QStringList{"y(local)", "z(local)", "a", "b", "c"}
            << QStringList{"z(local)", "y(local)", "c", "b", "a"};
        QTest::newRow("a single local Manager") << Agents{{Agent("Склад").Local()}} << QStringList{"Склад(local)"}
                                                << QStringList{"Склад(local)"};
    }

    void order()
    {
        QFETCH(Agents, agents);
        QFETCH(QStringList, ascending);
        QFETCH(QStringList, descending);
        QHeaderView* header = m_table->horizontalHeader();
        // A fresh table starts ascending.
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);

        m_table->SetData(agents.list);
        QCOMPARE(RowTexts(), ascending);
        ClickHeader();
        QCOMPARE(RowTexts(), descending);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        // A refresh keeps the direction the header shows.
        m_table->SetData(agents.list);
        QCOMPARE(RowTexts(), descending);
        ClickHeader();
        QCOMPARE(RowTexts(), ascending);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    }

    // Reversing the order only moves the selected Manager: it stays selected and nothing is told.
    void headerClickKeepsSelection()
    {
        // The braced list of Agent values converts to the vector SetData takes.
        m_table->SetData({Agent("a"), Agent("b"), Agent("c"), Agent("d")});
        m_table->selectRow(RowOfName("b"));
        QSignalSpy changed(m_table.get(), &AgentsTable::SelectedChanged);
        ClickHeader();
        QCOMPARE(RowTexts(), (QStringList{"d", "c", "b", "a"}));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(SelectedHost(), QStringLiteral("b"));
        // In the reversed order d, c, b, a the selected b sits at row 2.
        QCOMPARE(m_table->selectionModel()->selectedRows().value(0).row(), 2);
    }

    // Every refresh tells about a change of the selected Manager exactly when it happened, once,
    // and every receiver that asks then gets the Manager the view shows selected.
    void selectionAcrossRefresh_data()
    {
        QTest::addColumn<Agents>("before");
        QTest::addColumn<QString>("select"); // host; empty: nothing selected
        QTest::addColumn<Agents>("after");
        QTest::addColumn<int>("tells");
        QTest::addColumn<QString>("selected"); // host; "<none>": nothing selected

        const Agents abc{{Agent("a"), Agent("b"), Agent("c")}};
        // Adding "aa" pushes c down a row, yet b is still the same Manager by host and port, so
        // nothing is told.
        QTest::newRow("moved to another row") << abc << "b" << Agents{{Agent("a"), Agent("b"), Agent("aa"), Agent("c")}}
                                              << 0 << "b";
        QTest::newRow("other flags changed") << abc << "b" << Agents{{Agent("a"), Agent("b").Lagging(), Agent("c")}}
                                             << 0 << "b";
        // setRowCount drops the selected row, the view selects a neighbour: nothing to tell.
        QTest::newRow("shrinking list keeps it") << abc << "c" << Agents{{Agent("a"), Agent("c")}} << 0 << "c";
        QTest::newRow("shrinking to it alone") << abc << "c" << Agents{{Agent("c")}} << 0 << "c";
        // The host changed but GUID 2 is unchanged, so the selection follows the Manager to its
        // new host.
        QTest::newRow("kept by GUID when the host changed")
            << Agents{{Agent("a"), Agent("b").Guid(2), Agent("c")}} << "b"
            << Agents{{Agent("a"), Agent("b").Host("b.example.lan").Guid(2), Agent("c")}} << 0 << "b.example.lan";
        // Port 5555 became 5556 and a and b are gone; GUID 3 still identifies c.
        QTest::newRow("kept by GUID when the port changed, list shrinking")
            << Agents{{Agent("a"), Agent("b"), Agent("c").Guid(3)}} << "c"
            << Agents{{Agent("c").Port(5556).Guid(3)}} << 0 << "c";
        // Host and port win over GUID: the selected b:5555 maps to the new b row even though GUID
        // 2 now belongs to a.
        QTest::newRow("host and port before GUID")
            << Agents{{Agent("a").Guid(1), Agent("b").Guid(2)}} << "b"
            << Agents{{Agent("a").Guid(2), Agent("b").Guid(3)}} << 0 << "b";
        // A change of the pinned flag counts as a change of the selected Manager and is told once.
        QTest::newRow("pinned meanwhile") << abc << "b" << Agents{{Agent("a"), Agent("b").Bound(), Agent("c")}} << 1
                                          << "b";
        QTest::newRow("unpinned meanwhile")
            << Agents{{Agent("a"), Agent("b").Bound(), Agent("c")}} << "b" << abc << 1 << "b";
        // A lost Manager leaves the selection where the rows put it.
        QTest::newRow("lost: host changed without GUID")
            << abc << "b" << Agents{{Agent("a"), Agent("b").Host("b2"), Agent("c")}} << 1 << "b2";
        // Hosts are compared with letter case, so "B" is not "b".
        QTest::newRow("lost: host differs in letter case") << abc << "b"
                                                           << Agents{{Agent("a"), Agent("b").Host("B"), Agent("c")}}
                                                           << 1 << "B";
        // c is gone and the selection falls on b, the last remaining row.
        QTest::newRow("lost: list shrinking") << abc << "c" << Agents{{Agent("a"), Agent("b")}} << 1 << "b";
        QTest::newRow("lost: list emptied") << abc << "b" << Agents{} << 1 << "<none>";
        // With nothing selected, every refresh still tells once, even with an empty list.
        QTest::newRow("nothing selected") << abc << "" << abc << 1 << "<none>";
        QTest::newRow("nothing selected, empty list") << Agents{} << "" << Agents{} << 1 << "<none>";
    }

    void selectionAcrossRefresh()
    {
        QFETCH(Agents, before);
        QFETCH(QString, select);
        QFETCH(Agents, after);
        QFETCH(int, tells);
        QFETCH(QString, selected);

        m_table->SetData(before.list);
        // The table shows names, not hosts, so the host is turned into a row through the before
        // list's display name. An empty host leaves nothing selected.
        if (!select.isEmpty()) {
            int row = -1;
            for (const CAgentVisibleInfo& info : before.list) {
                if (info.GetHostName() == select)
                    row = RowOfName(info.GetDisplayName());
            }
            QVERIFY(row >= 0);
            m_table->selectRow(row);
            QCOMPARE(SelectedHost(), select);
        }

        // Like the main window and the controller: ask for the selected Manager while told.
        QStringList told;
        // Connected only after the first SetData and the selection, so only the refresh under test
        // is counted.
        connect(m_table.get(), &AgentsTable::SelectedChanged, this, [&] { told.append(SelectedHost()); });
        m_table->SetData(after.list);

        QCOMPARE(m_table->rowCount(), int(after.list.size()));
        QCOMPARE(told.size(), tells);
        QCOMPARE(SelectedHost(), selected);
        // The answer of GetSelectedAgentHost must match the row the view highlights.
        QCOMPARE(HostShownSelected(after.list), selected);
        for (const QString& host : told)
            QCOMPARE(host, selected);
    }

    void nothingSelectedAnswers()
    {
        m_table->SetData({Agent("a").Bound().Guid(7), Agent("b")});
        QString host = QStringLiteral("untouched");
        unsigned short port = 77;
        // With no selection the call returns false, leaves both out arguments as they were, and
        // the GUID answer is all zeros.
        QVERIFY(!m_table->GetSelectedAgentHost(host, port));
        QCOMPARE(host, QStringLiteral("untouched"));
        QCOMPARE(port, 77);
        QCOMPARE(m_table->GetSelectedAgentGuid(), CAgentVisibleInfo::Guid{});
        QVERIFY(!m_table->IsAgentSelected());
        QVERIFY(!m_table->IsBoundSelected());
        QVERIFY(!m_table->IsUnboundSelected());

        m_table->selectRow(0);
        QVERIFY(m_table->GetSelectedAgentHost(host, port));
        QCOMPARE(host, QStringLiteral("a"));
        QCOMPARE(port, 5555);
        // Byte 15 carries the 7 given by Guid(7).
        QCOMPARE(m_table->GetSelectedAgentGuid()[15], 7);
        QVERIFY(m_table->IsBoundSelected());
        QVERIFY(!m_table->IsUnboundSelected());
        m_table->selectRow(1);
        QVERIFY(!m_table->IsBoundSelected());
        QVERIFY(m_table->IsUnboundSelected());
    }

    // The user's own clicks are told at once, with the new Manager readable.
    void userSelectionIsTold()
    {
        m_table->SetData({Agent("a"), Agent("b")});
        QStringList told;
        connect(m_table.get(), &AgentsTable::SelectedChanged, this, [&] { told.append(SelectedHost()); });
        // Clicks on row 1 and then row 0, so the told hosts must come in that order.
        QTest::mouseClick(m_table->viewport(), Qt::LeftButton, Qt::NoModifier, RowCenter(1));
        QTest::mouseClick(m_table->viewport(), Qt::LeftButton, Qt::NoModifier, RowCenter(0));
        QCOMPARE(told, (QStringList{"b", "a"}));
    }

    // A right click selects the row under the pointer; the chosen entry acts on that Manager.
    void contextMenu_data()
    {
        QTest::addColumn<QString>("clickOn"); // a display name; empty: below the rows
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("choose");
        QTest::addColumn<QString>("request");

        // A click below the rows offers only the add entry.
        QTest::newRow("empty space: add") << "" << QStringList{"Добавить"} << "Добавить" << "add";
        QTest::newRow("pinned: edit") << "pinned" << QStringList{"Изменить", "Открепить"} << "Изменить" << "edit";
        QTest::newRow("pinned: unpin") << "pinned" << QStringList{"Изменить", "Открепить"} << "Открепить"
                                       << "unpin pinned.lan";
        // The expected request carries the host, port and byte 15 of the copy sent with
        // BoundingAgent: "unpinned.lan:5600 guid 9".
        QTest::newRow("unpinned: pin") << "unpinned" << QStringList{"Закрепить"} << "Закрепить"
                                       << "pin unpinned.lan:5600 guid 9";
        // The local Manager was never given a GUID and keeps port 5555, hence "local.lan:5555 guid
        // 0".
        QTest::newRow("local unpinned: pin") << "local" << QStringList{"Закрепить"} << "Закрепить"
                                             << "pin local.lan:5555 guid 0";
    }

    void contextMenu()
    {
        QFETCH(QString, clickOn);
        QFETCH(QStringList, entries);
        QFETCH(QString, choose);
        QFETCH(QString, request);

        m_table->SetData({Agent("pinned").Host("pinned.lan").Bound(), Agent("unpinned").Host("unpinned.lan").Port(5600).Guid(9),
                          Agent("local").Host("local.lan").Local(), Agent("other")});
        // Another Manager selected before: the request must not go to it.
        m_table->selectRow(RowOfName("other"));

        QStringList requests;
        AgentsTable* table = m_table.get();
        connect(table, &AgentsTable::AddingBoundAgent, this, [&] { requests.append("add"); });
        connect(table, &AgentsTable::EditingSelectedAgent, this, [&] { requests.append("edit"); });
        connect(table, &AgentsTable::UnboundingSelectedAgent, this,
                [&] { requests.append("unpin " + SelectedHost()); });
        connect(table, &AgentsTable::BoundingAgent, this, [&](std::shared_ptr<CAgentVisibleInfo> copy) {
            QVERIFY(copy);
            requests.append(QStringLiteral("pin %1:%2 guid %3")
                                .arg(copy->GetHostName())
                                .arg(copy->GetPort())
                                .arg(copy->GetGuid()[15]));
        });

        // 20 pixels in and 10 above the bottom of the 400-high table, below its four rows.
        const QPoint at = clickOn.isEmpty() ? QPoint(20, m_table->viewport()->height() - 10)
                                            : RowCenter(RowOfName(clickOn));
        test_support::ModalBoxAnswerer answerer;
        // Set before the right click, which is what opens the menu.
        answerer.ChooseMenuEntry(choose);
        RightClick(at);
        // Exactly one box, the menu, must have been recorded; its entries are recorded as its
        // buttons.
        QVERIFY(answerer.WaitForCount(1));
        QCOMPARE(answerer.Last().className, QStringLiteral("QMenu"));
        QCOMPARE(answerer.Last().buttons, entries);
        // The request can arrive after the menu has closed, so it is polled for up to 2000 ms.
        QTRY_COMPARE_WITH_TIMEOUT(requests, QStringList{request}, 2000);
    }

    void requestsNeedSelection()
    {
        m_table->SetData({Agent("a").Bound(), Agent("b")});
        QStringList requests;
        AgentsTable* table = m_table.get();
        connect(table, &AgentsTable::AddingBoundAgent, this, [&] { requests.append("add"); });
        connect(table, &AgentsTable::EditingSelectedAgent, this, [&] { requests.append("edit"); });
        connect(table, &AgentsTable::UnboundingSelectedAgent, this, [&] { requests.append("unpin"); });
        connect(table, &AgentsTable::BoundingAgent, this, [&](std::shared_ptr<CAgentVisibleInfo>) { requests.append("pin"); });

        // Called directly with no row selected, these three emit nothing.
        table->OnMakeBoundSelectedAgent();
        table->OnMakeUnboundSelectedAgent();
        table->OnEditSelectedAgent();
        QCOMPARE(requests, QStringList{});
        // Adding needs no Manager.
        table->OnAddBoundAgent();
        QCOMPARE(requests, QStringList{"add"});
    }
};

QTEST_MAIN(TestAgentsTable)
#include "tst_agentstable.moc"
