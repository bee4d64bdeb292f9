/*
 * Tests the clients table: its columns, each cell's text and alignment, sorting by every column
 * and by header clicks, the column visibility menu, and the header state kept in QSettings between
 * tables. A final test runs with names arriving from another thread during refreshes. Test clients
 * are ClientRecordBuilder values that MakeClientRecords turns into records, and SetData fills the
 * table with them. NewTable applies the form the main window uses. Settings live under this test's
 * own organization and application name and are cleared before every test, so no test sees
 * another's header state. The CNameInfoGetter singleton, which resolves names, is shut down once
 * after all tests.
 */
#include "ui/ClientsTable.h"

#include "engine/NameInfoGetter.h"
#include "tests/support/ClientRecordList.h"
#include "tests/support/gui/ClientsTableForm.h"
#include "tests/support/gui/ModalBoxAnswerer.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QFile>
#include <QHeaderView>
#include <QHostAddress>
#include <QMenu>
#include <QSettings>
#include <QTest>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

using test_support::ClientRecordBuilder;
using Client = ClientRecordBuilder::Client;

// Lets Client serve as a QTest data column in cellTexts_data.
Q_DECLARE_METATYPE(Client)

namespace {

// Expected header labels and default widths, in column order: address, key ID, application,
// time-out, user ID.
const QStringList kLabels{"Адрес клиента", "ID ключа", "Приложение", "Тайм-аут", "Идентификатор пользователя"};
const QList<int> kWidths{135, 70, 224, 70, 224};

// Packs four octets with the first one highest: Octets(10, 0, 0, 9) is 0x0A000009.
constexpr std::uint32_t Octets(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

// A client given only by IPv4 address; ByName gives one by host text instead.
Client ByAddress(std::uint32_t keyId, std::uint32_t address)
{
    Client client;
    client.keyId = keyId;
    client.addressOctets = address;
    return client;
}

Client ByName(std::uint32_t keyId, const std::u16string& hostId)
{
    Client client;
    client.keyId = keyId;
    client.hostId = hostId;
    return client;
}

// Four clients whose order differs in every column, and differs again where a column compared
// case-sensitively, as text instead of numbers, or as signed numbers.
std::vector<Client> SortFixture()
{
    Client k1 = ByAddress(0x00000001, Octets(10, 0, 0, 9));
    k1.application = u"склад";
    k1.timeout = 9;
    k1.userId = u"Bob";
    Client k2 = ByAddress(0x80000000, Octets(10, 0, 0, 10));
    k2.application = u"Бухгалтерия";
    k2.timeout = 10;
    k2.userId = u"alice";
    Client k3 = ByName(0x7FFFFFFF, u"Zeta");
    k3.application = u"Учёт";
    // 4294967295 is the largest 32-bit time-out. As a signed value it would be -1 and sort first
    // instead of last.
    k3.timeout = 4294967295u;
    k3.userId = u"Иванов";
    Client k4 = ByName(0xFFFFFFFF, u"alpha");
    k4.application = u"база";
    k4.timeout = 100;
    k4.userId = u"carol";
    return {k1, k2, k3, k4};
}

QStringList ColumnTexts(const QTableWidget& table, int column)
{
    QStringList texts;
    for (int row = 0; row < table.rowCount(); ++row)
        texts << (table.item(row, column) ? table.item(row, column)->text() : QStringLiteral("<none>"));
    return texts;
}

QStringList RowTexts(const QTableWidget& table, int row)
{
    QStringList texts;
    for (int column = 0; column < table.columnCount(); ++column)
        texts << table.item(row, column)->text();
    return texts;
}

QList<int> HiddenColumns(const QTableWidget& table)
{
    QList<int> hidden;
    for (int column = 0; column < table.columnCount(); ++column) {
        if (table.isColumnHidden(column))
            hidden << column;
    }
    return hidden;
}

// A table as the main window holds it.
std::unique_ptr<ClientsTable> NewTable()
{
    auto table = std::make_unique<ClientsTable>();
    test_support::ApplyClientsTableForm(*table);
    return table;
}

QSettings WindowState()
{
    // The same organization and application names the table's own settings use, so tests can read
    // and edit what it saved.
    return QSettings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
}

void ClickSection(QHeaderView& header, int section)
{
    // The click point is the section's centre in viewport coordinates. sectionViewportPosition
    // allows for horizontal scrolling.
    const QPoint centre(header.sectionViewportPosition(section) + header.sectionSize(section) / 2,
                        header.height() / 2);
    QTest::mouseClick(header.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
}

// Opens the table's context menu as a right click does; the answerer's menu handler closes it.
void RightClick(ClientsTable& table)
{
    const QPoint pos(10, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, table.viewport()->mapToGlobal(pos));
    // The event is sent directly, so the menu and the answerer's handler have finished before
    // RightClick returns.
    QApplication::sendEvent(table.viewport(), &event);
}

void ClickAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
            return;
        }
    }
    // A label that matches no entry closes the menu without a choice.
    menu->close();
}

// The address-to-name lines of a hosts file, 127.0.0.1 left out.
std::map<quint32, QString> ReadHostNames(const QString& path)
{
    std::map<quint32, QString> names;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return names;
    while (!file.atEnd()) {
        // simplified() collapses tabs and runs of spaces, so the split gives the address first and
        // the first name second. Lines that are not IPv4, such as comments or IPv6, are skipped. A
        // later line for the same address replaces an earlier one.
        const QStringList parts = QString::fromLatin1(file.readLine()).simplified().split(QLatin1Char(' '));
        const QHostAddress address(parts.value(0));
        if (parts.size() >= 2 && address.protocol() == QAbstractSocket::IPv4Protocol
            && address != QHostAddress(QHostAddress::LocalHost))
            names[address.toIPv4Address()] = parts.at(1);
    }
    return names;
}

} // namespace

class ClientsTableTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void freshTable();
    void cellTexts_data();
    void cellTexts();
    void sortByColumn_data();
    void sortByColumn();
    void headerClicks();
    void columnMenu();
    void headerStateSurvivesNewTable();
    void savedVisibility_data();
    void savedVisibility();
    void emptyListKeepsHeader();
    void namesArrivingWhileSorting();
};

void ClientsTableTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("VntTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_clientstable"));
    // The state of an earlier run is gone before the first table reads it.
    QFile::remove(WindowState().fileName());
}

void ClientsTableTest::init()
{
    // Each test starts with no saved header, so a new table shows the defaults unless the test
    // writes state itself.
    WindowState().clear();
}

void ClientsTableTest::cleanupTestCase()
{
    // Stops the shared name getter once, after every test has finished with it.
    CNameInfoGetter::Instance()->Shutdown();
}

void ClientsTableTest::freshTable()
{
    // A bare table, without the main window's form, shows the built-in labels and widths.
    ClientsTable bare;
    QCOMPARE(bare.columnCount(), 5);
    for (int column = 0; column < 5; ++column) {
        QCOMPARE(bare.horizontalHeaderItem(column)->text(), kLabels.at(column));
        QCOMPARE(bare.columnWidth(column), kWidths.at(column));
    }
    QCOMPARE(bare.rowCount(), 0);
    QCOMPARE(HiddenColumns(bare), QList<int>());

    // A first start lists the clients by address or name, descending: the header's default
    // indicator (descending, and moved past the last column as the columns were inserted).
    auto table = NewTable();
    QCOMPARE(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    table->SetData(test_support::MakeClientRecords(SortFixture()));
    QCOMPARE(ColumnTexts(*table, 0), (QStringList{"Zeta", "alpha", "10.0.0.9", "10.0.0.10"}));
}

void ClientsTableTest::cellTexts_data()
{
    QTest::addColumn<Client>("client");
    QTest::addColumn<bool>("local");
    QTest::addColumn<QStringList>("expected");

    Client c = ByAddress(0, Octets(192, 168, 1, 20));
    // Key IDs show as eight upper-case hex digits and time-outs in decimal. An empty application
    // or user shows as an empty cell.
    QTest::newRow("key ID 0, remote address") << c << false
        << QStringList{"192.168.1.20", "00000000", "", "0", ""};
    c = ByName(0x1A2B, u"WS-12");
    c.application = u"Бухгалтерия предприятия";
    c.userId = u"Иванов Пётр";
    c.timeout = 600;
    QTest::newRow("key ID padded, known by name") << c << false
        << QStringList{"WS-12", "00001A2B", "Бухгалтерия предприятия", "600", "Иванов Пётр"};
    c = ByAddress(0xabcdef01, Octets(10, 1, 2, 3));
    c.timeout = 4294967295u;
    QTest::newRow("key ID upper case, largest time-out") << c << false
        << QStringList{"10.1.2.3", "ABCDEF01", "", "4294967295", ""};
    c = ByAddress(0xFFFFFFFF, Octets(10, 9, 9, 9));
    c.local = true;
    QTest::newRow("largest key ID, local client shows the Manager") << c << true
        << QStringList{"10.0.0.1", "FFFFFFFF", "", "0", ""};
    c = ByName(7, u"<b>PC</b>");
    c.application = u"<img src=\"x\">Склад";
    c.userId = u"<a href=\"http://example.org\">x</a>&amp;";
    // Markup shows exactly as received and is never rendered.
    QTest::newRow("markup from the Manager stays text") << c << false
        << QStringList{"<b>PC</b>", "00000007", "<img src=\"x\">Склад", "0",
                       "<a href=\"http://example.org\">x</a>&amp;"};
}

void ClientsTableTest::cellTexts()
{
    QFETCH(Client, client);
    QFETCH(bool, local);
    QFETCH(QStringList, expected);

    auto table = NewTable();
    // The second argument is the Manager's address, the one that local rows display.
    const std::vector<CClientRecord> records = test_support::MakeClientRecords({client}, Octets(10, 0, 0, 1));
    QCOMPARE(records.size(), std::size_t{1});
    QCOMPARE(records.front().IsLocal(), local);
    table->SetData(records);
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(RowTexts(*table, 0), expected);
    // Column 0 keeps the default alignment; the other four are centred.
    QCOMPARE(table->item(0, 0)->textAlignment(), 0);
    for (int column = 1; column < 5; ++column)
        QCOMPARE(table->item(0, column)->textAlignment(), int(Qt::AlignHCenter | Qt::AlignVCenter));
}

void ClientsTableTest::sortByColumn_data()
{
    QTest::addColumn<bool>("indicatorShown");
    QTest::addColumn<int>("section");
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<QStringList>("keys");

    // The key ID names each fixture client, so every row lists the key column in its expected
    // order.
    const QString k1 = "00000001", k2 = "80000000", k3 = "7FFFFFFF", k4 = "FFFFFFFF";
    QTest::newRow("address as text, ignoring case") << true << 0 << Qt::AscendingOrder << QStringList{k2, k1, k4, k3};
    QTest::newRow("address descending") << true << 0 << Qt::DescendingOrder << QStringList{k3, k4, k1, k2};
    // Unsigned order 00000001 < 7FFFFFFF < 80000000 < FFFFFFFF.
    QTest::newRow("key ID unsigned") << true << 1 << Qt::AscendingOrder << QStringList{k1, k3, k2, k4};
    QTest::newRow("key ID descending") << true << 1 << Qt::DescendingOrder << QStringList{k4, k2, k3, k1};
    QTest::newRow("application ignoring case") << true << 2 << Qt::AscendingOrder << QStringList{k4, k2, k1, k3};
    // Numeric order 9, 10, 100, 4294967295; as text, 10 and 100 would come before 9.
    QTest::newRow("time-out as a number") << true << 3 << Qt::AscendingOrder << QStringList{k1, k2, k4, k3};
    QTest::newRow("time-out descending") << true << 3 << Qt::DescendingOrder << QStringList{k3, k4, k2, k1};
    QTest::newRow("user ignoring case") << true << 4 << Qt::AscendingOrder << QStringList{k2, k1, k4, k3};
    // Section -1 falls back to the address column.
    QTest::newRow("no section sorts by address") << true << -1 << Qt::AscendingOrder << QStringList{k2, k1, k4, k3};
    // With the indicator hidden, rows stay in fixture order.
    QTest::newRow("no indicator keeps the given order") << false << 3 << Qt::AscendingOrder << QStringList{k1, k2, k3, k4};
}

void ClientsTableTest::sortByColumn()
{
    QFETCH(bool, indicatorShown);
    QFETCH(int, section);
    QFETCH(Qt::SortOrder, order);
    QFETCH(QStringList, keys);

    auto table = NewTable();
    table->horizontalHeader()->setSortIndicatorShown(indicatorShown);
    // The indicator is set before SetData, and SetData applies it as it fills the rows.
    table->horizontalHeader()->setSortIndicator(section, order);
    table->SetData(test_support::MakeClientRecords(SortFixture()));
    QCOMPARE(ColumnTexts(*table, 1), keys);
}

void ClientsTableTest::headerClicks()
{
    auto table = NewTable();
    // A table shown this wide gives every header section a centre that can be clicked.
    table->resize(900, 300);
    table->show();
    QVERIFY(QTest::qWaitForWindowExposed(table.get()));
    table->SetData(test_support::MakeClientRecords(SortFixture()));
    QHeaderView& header = *table->horizontalHeader();

    struct Step
    {
        int section;
        Qt::SortOrder order;
        QStringList keys;
    };
    // The first click on column 0 reverses the default descending order; another column starts
    // ascending; a second click on it reverses it.
    const Step steps[] = {
        {0, Qt::AscendingOrder, {"80000000", "00000001", "FFFFFFFF", "7FFFFFFF"}},
        {0, Qt::DescendingOrder, {"7FFFFFFF", "FFFFFFFF", "00000001", "80000000"}},
        {3, Qt::AscendingOrder, {"00000001", "80000000", "FFFFFFFF", "7FFFFFFF"}},
        {3, Qt::DescendingOrder, {"7FFFFFFF", "FFFFFFFF", "80000000", "00000001"}},
        {1, Qt::AscendingOrder, {"00000001", "7FFFFFFF", "80000000", "FFFFFFFF"}},
    };
    for (const Step& step : steps) {
        ClickSection(header, step.section);
        // The click goes through the header's own handling, so the indicator and the row order
        // must change together.
        QCOMPARE(header.sortIndicatorSection(), step.section);
        QCOMPARE(header.sortIndicatorOrder(), step.order);
        QCOMPARE(ColumnTexts(*table, 1), step.keys);
    }
}

void ClientsTableTest::columnMenu()
{
    auto table = NewTable();
    table->resize(900, 300);
    table->show();
    QVERIFY(QTest::qWaitForWindowExposed(table.get()));
    test_support::ModalBoxAnswerer boxes;

    // Each right click: the menu shown and its check marks, then a click on one column's entry.
    QList<QMenu*> menus;
    QList<bool> checks;
    auto clickEntry = [&](const QString& label) {
        // The label is copied because the handler is stored in the answerer and must not refer to
        // clickEntry's argument.
        boxes.OnMenu([&, label](QMenu* menu) {
            menus << menu;
            checks.clear();
            for (const QAction* action : menu->actions())
                checks << action->isChecked();
            ClickAction(menu, label);
        });
        RightClick(*table);
    };

    clickEntry("Тайм-аут");
    QCOMPARE(boxes.Count(), 1);
    QCOMPARE(boxes.Last().className, QStringLiteral("QMenu"));
    // The answerer records the menu's entries as its buttons: the five column labels, in column
    // order.
    QCOMPARE(boxes.Last().buttons, kLabels);
    QCOMPARE(checks, (QList<bool>{true, true, true, true, true}));
    // Unchecking the time-out entry hides column 3.
    QCOMPARE(HiddenColumns(*table), QList<int>{3});

    // The menu is built once; its check marks follow what it changed.
    clickEntry("ID ключа");
    QCOMPARE(boxes.Count(), 2);
    QCOMPARE(menus.size(), 2);
    // Both right clicks showed the same QMenu object.
    QCOMPARE(menus.at(1), menus.at(0));
    QCOMPARE(checks, (QList<bool>{true, true, true, false, true}));
    QCOMPARE(HiddenColumns(*table), (QList<int>{1, 3}));

    clickEntry("Тайм-аут");
    QCOMPARE(HiddenColumns(*table), QList<int>{1});

    // Closing the menu without a choice changes nothing.
    RightClick(*table);
    // Four menus were opened in all; the last one made no choice.
    QCOMPARE(boxes.Count(), 4);
    QCOMPARE(HiddenColumns(*table), QList<int>{1});
}

void ClientsTableTest::headerStateSurvivesNewTable()
{
    {
        // This table ends with the scope, and the next lines check the settings it left behind.
        auto table = NewTable();
        table->setColumnHidden(1, true);
        table->setColumnHidden(4, true);
        table->setColumnWidth(2, 300);
        table->horizontalHeader()->setSortIndicator(3, Qt::AscendingOrder);
    }
    // One byte per column, 1 shown and 0 hidden: with columns 1 and 4 hidden this gives
    // \1\0\1\1\0.
    QCOMPARE(WindowState().value("ClientsTable/headerVisibility").toByteArray(), QByteArray("\1\0\1\1\0", 5));
    QVERIFY(!WindowState().value("ClientsTable/headerState").toByteArray().isEmpty());

    auto table = NewTable();
    QCOMPARE(HiddenColumns(*table), (QList<int>{1, 4}));
    QCOMPARE(table->columnWidth(2), 300);
    // A column left alone keeps its default width.
    QCOMPARE(table->columnWidth(0), 135);
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), 3);
    QCOMPARE(table->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    table->SetData(test_support::MakeClientRecords(SortFixture()));
    // The restored indicator sorts by time-out, ascending and as numbers.
    QCOMPARE(ColumnTexts(*table, 3), (QStringList{"9", "10", "100", "4294967295"}));
}

void ClientsTableTest::savedVisibility_data()
{
    // Columns hidden by a first table (kept in its saved state), replacement state bytes if not
    // null, visibility bytes if not null, and the hidden columns expected from the next table.
    QTest::addColumn<QList<int>>("hiddenByState");
    QTest::addColumn<QByteArray>("headerState"); // stands for the saved state when not null
    QTest::addColumn<QByteArray>("visibility");  // no key when null
    QTest::addColumn<QList<int>>("expectedHidden");

    // Zero bytes hide: \0\1\0\1\1 hides columns 0 and 2.
    QTest::newRow("zero bytes hide") << QList<int>{} << QByteArray() << QByteArray("\0\1\0\1\1", 5) << QList<int>{0, 2};
    // A byte of 1 does not show a column that the saved state hides.
    QTest::newRow("ones never show what the state hides")
        << QList<int>{2} << QByteArray() << QByteArray("\1\1\1", 3) << QList<int>{2};
    // Bytes other than 0 and 1 leave the column as the state set it.
    QTest::newRow("other values leave the column")
        << QList<int>{1} << QByteArray() << QByteArray("\2\x7f\xff", 3) << QList<int>{1};
    // Only the first two columns are governed; \0 at index 1 hides column 1.
    QTest::newRow("shorter array covers its columns")
        << QList<int>{} << QByteArray() << QByteArray("\1\0", 2) << QList<int>{1};
    // Only the first five bytes are read; the fifth, \0, hides column 4.
    QTest::newRow("longer array read up to the column count")
        << QList<int>{} << QByteArray() << QByteArray("\1\1\1\1\0\0\0", 7) << QList<int>{4};
    QTest::newRow("state alone") << QList<int>{0, 3} << QByteArray() << QByteArray() << QList<int>{0, 3};
    // An unreadable state is ignored: all five columns stay and none is hidden.
    QTest::newRow("malformed state") << QList<int>{} << QByteArray("not a header state") << QByteArray()
                                     << QList<int>{};
}

void ClientsTableTest::savedVisibility()
{
    QFETCH(QList<int>, hiddenByState);
    QFETCH(QByteArray, headerState);
    QFETCH(QByteArray, visibility);
    QFETCH(QList<int>, expectedHidden);

    {
        auto table = NewTable();
        for (int column : hiddenByState)
            table->setColumnHidden(column, true);
    }
    {
        // The QSettings object is scoped so that its writes are stored before the next table reads
        // them.
        QSettings state = WindowState();
        state.beginGroup("ClientsTable");
        if (!headerState.isNull())
            state.setValue("headerState", headerState);
        if (visibility.isNull())
            state.remove("headerVisibility");
        else
            state.setValue("headerVisibility", visibility);
    }

    auto table = NewTable();
    QCOMPARE(HiddenColumns(*table), expectedHidden);
    QCOMPARE(table->columnCount(), 5);
    // A hidden column reports width 0; otherwise column 1 keeps its default of 70.
    QCOMPARE(table->columnWidth(1), expectedHidden.contains(1) ? 0 : 70);
}

void ClientsTableTest::emptyListKeepsHeader()
{
    auto table = NewTable();
    table->setColumnHidden(2, true);
    table->setColumnWidth(1, 90);
    table->SetData(test_support::MakeClientRecords(SortFixture()));
    QCOMPARE(table->rowCount(), 4);

    // An empty list removes every row but keeps the columns, labels, widths and hidden columns.
    table->SetData({});
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->columnCount(), 5);
    QCOMPARE(table->horizontalHeaderItem(4)->text(), kLabels.at(4));
    QCOMPARE(table->columnWidth(1), 90);
    QCOMPARE(HiddenColumns(*table), QList<int>{2});
}

// The lookup thread fills the name cache while the table refreshes again and again: every refresh
// must show each client under the name it was sorted by, in sorted order.
void ClientsTableTest::namesArrivingWhileSorting()
{
    // Names a hosts file that gives loopback addresses names of their own; without it the test is
    // skipped.
    const QString hostsFile = qEnvironmentVariable("VNT_HOSTS_FILE");
    if (hostsFile.isEmpty())
        QSKIP("needs names of its own for loopback addresses (run as root, in a namespace)");
    const std::map<quint32, QString> names = ReadHostNames(hostsFile);
    // At least 1000 named addresses are required.
    QVERIFY(names.size() >= 1000);

    std::vector<Client> clients;
    std::map<QString, quint32> addressOfKey;
    for (const auto& entry : names) {
        // The key ID is the client's index. addressOfKey maps the key's table text (eight
        // upper-case hex digits) back to the address.
        Client client = ByAddress(static_cast<std::uint32_t>(clients.size()), entry.first);
        client.application = u"Склад";
        addressOfKey[QStringLiteral("%1").arg(client.keyId, 8, 16, QLatin1Char('0')).toUpper()] = entry.first;
        clients.push_back(client);
    }

    // Built while resolution is off, so that no lookup starts before the first refresh.
    const std::vector<CClientRecord> records = test_support::MakeClientRecords(clients);
    CNameInfoGetter* getter = CNameInfoGetter::Instance();
    // Resolution is switched on only after the records are built.
    getter->EnableClientNameResolve(true);

    // Another thread goes on queueing lookups, as polling threads do each time they build records:
    // a further batch of addresses with each refresh, so that names keep arriving while the table
    // sorts and fills, refresh after refresh, until every name is in.
    constexpr std::size_t kBatch = 128;
    std::atomic<int> refreshesStarted{0};
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (int round = 0; round < 1000000 && !stop.load(); ++round) {
            // The allowance grows by 128 addresses with each refresh started: none before the
            // first, then 128, then 256 and so on. Each round queues that many addresses from the
            // start of the map again.
            const std::size_t allowed = kBatch * static_cast<std::size_t>(refreshesStarted.load());
            std::size_t queued = 0;
            for (auto it = names.begin(); it != names.end() && queued < allowed; ++it, ++queued)
                getter->EnqueueResolve(it->first);
            std::this_thread::yield();
        }
    });

    auto table = NewTable();
    QHeaderView& header = *table->horizontalHeader();
    // The loop gives up after 30 seconds if the names have not all arrived.
    QDeadlineTimer deadline(30000);
    int refreshes = 0;
    int named = 0;
    int partlyNamed = 0;
    bool failed = false;
    while (!failed && named < int(records.size()) && !deadline.hasExpired()) {
        // Starts ascending and alternates: refreshes 1, 3, 5... sort ascending, and 2, 4, 6...
        // descending.
        const bool ascending = refreshes++ % 2 == 0;
        refreshesStarted.store(refreshes);
        // Set before SetData, so each refresh sorts by address in the order chosen above.
        header.setSortIndicator(0, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        table->SetData(records);

        const QStringList shown = ColumnTexts(*table, 0);
        const QStringList keys = ColumnTexts(*table, 1);
        named = 0;
        for (int row = 0; row < shown.size() && !failed; ++row) {
            // The key column ties each shown row back to its address and expected name.
            const quint32 address = addressOfKey.at(keys.at(row));
            const bool isName = shown.at(row) == names.at(address);
            named += isName ? 1 : 0;
            // A row fails if it shows neither its name nor its dotted address.
            failed = !isName && shown.at(row) != QHostAddress(address).toString();
            if (row > 0 && !failed) {
                // Neighbouring rows must follow the chosen order ignoring case; equal texts pass.
                const int order = QString::compare(shown.at(row - 1), shown.at(row), Qt::CaseInsensitive);
                failed = ascending ? order > 0 : order < 0;
            }
            if (failed)
                qWarning() << "refresh" << refreshes << "row" << row << shown.mid(std::max(0, row - 1), 2);
        }
        // Counts refreshes that showed some names but not all.
        if (named > 0 && named < int(records.size()))
            ++partlyNamed;
    }
    // The feeder is stopped and joined before resolution is turned off.
    stop.store(true);
    feeder.join();
    getter->EnableClientNameResolve(false);

    QVERIFY(!failed);
    QCOMPARE(named, int(records.size()));
    // Names did arrive while the table was being refreshed, not only between whole refreshes.
    QVERIFY(partlyNamed > 0);
    qInfo() << refreshes << "refreshes," << partlyNamed << "while names were arriving";
}

QTEST_MAIN(ClientsTableTest)
#include "tst_clientstable.moc"
