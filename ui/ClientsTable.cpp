/*
 * Shows client records as rows of a five-column table, sorted by the header's sort indicator.
 * SetData copies the records and reads each computer name once into a parallel list. It sorts both
 * lists through an index permutation, using a comparator chosen by column, then refills every
 * cell. A header click reruns this on the stored records. Header layout and column visibility are
 * restored from QSettings in the constructor and saved in the destructor, with visibility kept as
 * a separate byte per column.
 */
#include "ui/ClientsTable.h"

#include <QAction>
#include <QByteArray>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QMenu>
#include <QSettings>
#include <QTableWidgetItem>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <numeric>

namespace {

// Settings group and keys under which the header's saved state and the per-column visibility bytes
// are stored.
const QString g_group = QStringLiteral("ClientsTable");
const QString g_clientTableHeaderKey = QStringLiteral("headerState");
const QString g_visibilityKey = QStringLiteral("headerVisibility");

// Column indices; this order is the order of g_columns and of the cells built in SetData, and
// ColumnCount sizes both.
enum Columns
{
    HostColumn = 0,
    KeyIdColumn,
    AppNameColumn,
    TimeoutColumn,
    UserIdColumn,
    ColumnCount
};

struct ColumnInfo
{
    const char* label; // UTF-8
    int width;
};

// Header labels as UTF-8 and starting widths in pixels, indexed by Columns; a restored header
// state may override the widths.
const ColumnInfo g_columns[ColumnCount] = {
    {"Адрес клиента", 135},
    {"ID ключа", 70},
    {"Приложение", 224},
    {"Тайм-аут", 70},
    {"Идентификатор пользователя", 224},
};

// One client as it is sorted: the record and its computer name as read for this refresh.
struct ClientRow
{
    // References into m_pcNames and m_clientRecords, valid only until SortData rebuilds those
    // lists.
    const QString& pcName;
    const CClientRecord& record;
};

using Comparator = std::function<bool(const ClientRow&, const ClientRow&)>;

// Case-insensitive ordering for the text columns, so "alpha" sorts before "Beta".
bool LessIgnoringCase(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

bool HostLess(const ClientRow& a, const ClientRow& b)
{
    return LessIgnoringCase(a.pcName, b.pcName);
}

bool KeyLess(const ClientRow& a, const ClientRow& b)
{
    return a.record.GetKeyId() < b.record.GetKeyId();
}

bool AppLess(const ClientRow& a, const ClientRow& b)
{
    return LessIgnoringCase(a.record.GetAppName(), b.record.GetAppName());
}

bool TimeoutLess(const ClientRow& a, const ClientRow& b)
{
    return a.record.GetTimeout() < b.record.GetTimeout();
}

bool UserIdLess(const ClientRow& a, const ClientRow& b)
{
    return LessIgnoringCase(a.record.GetUserId(), b.record.GetUserId());
}

// Picks the less-than for the column and falls back to the host column for any other index; for
// descending order the arguments are swapped, so the result is still a strict ordering that
// std::sort accepts.
Comparator GetComparator(int column, bool ascending)
{
    bool (*less)(const ClientRow&, const ClientRow&) = HostLess;
    switch (column) {
    case KeyIdColumn: less = KeyLess; break;
    case AppNameColumn: less = AppLess; break;
    case TimeoutColumn: less = TimeoutLess; break;
    case UserIdColumn: less = UserIdLess; break;
    default: break;
    }
    if (ascending)
        return less;
    return [less](const ClientRow& a, const ClientRow& b) { return less(b, a) && !less(a, b); };
}

// Key ID as eight upper-case hex digits with leading zeros: 255 becomes "000000FF".
QString KeyIdText(unsigned int keyId)
{
    return QStringLiteral("%1").arg(keyId, 8, 16, QLatin1Char('0')).toUpper();
}

// The host column shows the name read in SetData, not a fresh lookup.
QString CellText(const CClientRecord& record, const QString& pcName, int column)
{
    switch (column) {
    case KeyIdColumn: return KeyIdText(record.GetKeyId());
    case AppNameColumn: return record.GetAppName();
    case TimeoutColumn: return QString::number(record.GetTimeout());
    case UserIdColumn: return record.GetUserId();
    default: return pcName;
    }
}

} // namespace

ClientsTable::ClientsTable(QWidget* parent)
    : QTableWidget(parent)
{
    CreateHeader();
}

ClientsTable::~ClientsTable()
{
    // Writes widths, sort indicator and hidden columns so that the next table built reads them
    // back.
    SaveHeaderState();
}

void ClientsTable::CreateHeader()
{
    setColumnCount(ColumnCount);
    QStringList labels;
    for (const ColumnInfo& column : g_columns)
        labels << QString::fromUtf8(column.label);
    setHorizontalHeaderLabels(labels);
    for (int i = 0; i < ColumnCount; ++i)
        setColumnWidth(i, g_columns[i].width);
    // Runs after the default widths are set, so a saved state replaces them.
    LoadHeaderState();
    // Each click on a header section resorts the stored rows.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &ClientsTable::OnHeaderClicked);
}

void ClientsTable::SetData(const std::vector<CClientRecord>& records)
{
    // OnHeaderClicked passes m_clientRecords itself; the check skips copying the list onto itself.
    if (&records != &m_clientRecords)
        m_clientRecords = records;
    // The lookup thread fills the name cache at any moment: one reading per refresh keeps the
    // sort keys fixed while sorting, and the rows show the names they were sorted by.
    m_pcNames.clear();
    m_pcNames.reserve(m_clientRecords.size());
    for (const CClientRecord& record : m_clientRecords)
        m_pcNames.push_back(record.GetPcName());
    // The names are read before sorting so that each name moves along with its record.
    SortData();

    const int rows = static_cast<int>(m_clientRecords.size());
    // setRowCount drops rows past the new count; every remaining cell gets a new item that
    // replaces the old one.
    setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        const CClientRecord& record = m_clientRecords[static_cast<std::size_t>(row)];
        const QString& pcName = m_pcNames[static_cast<std::size_t>(row)];
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem(CellText(record, pcName, column));
            // Host names stay left-aligned; all other columns are centred.
            if (column != HostColumn)
                item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
            setItem(row, column, item);
        }
    }
}

void ClientsTable::OnHeaderClicked(int /*index*/)
{
    SetData(m_clientRecords);
}

void ClientsTable::SortData()
{
    const QHeaderView* header = horizontalHeader();
    // Without a sort indicator the rows keep the order they were given in.
    if (!header->isSortIndicatorShown())
        return;
    const Comparator less = GetComparator(header->sortIndicatorSection(),
                                          header->sortIndicatorOrder() == Qt::AscendingOrder);

    // Sorted as a permutation, then both lists are rebuilt in its order.
    std::vector<std::size_t> order(m_clientRecords.size());
    // The order starts as 0, 1, …, n-1, and sorting it keeps each record and its name at one
    // index; std::sort is not stable, so rows with equal keys may change places between refreshes.
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [this, &less](std::size_t a, std::size_t b) {
        return less(ClientRow{m_pcNames[a], m_clientRecords[a]}, ClientRow{m_pcNames[b], m_clientRecords[b]});
    });

    std::vector<CClientRecord> records;
    std::vector<QString> names;
    records.reserve(order.size());
    names.reserve(order.size());
    for (std::size_t i : order) {
        // Each index appears once in order, so every element is moved from exactly once before the
        // old lists are replaced.
        records.push_back(std::move(m_clientRecords[i]));
        names.push_back(std::move(m_pcNames[i]));
    }
    m_clientRecords = std::move(records);
    m_pcNames = std::move(names);
}

void ClientsTable::contextMenuEvent(QContextMenuEvent* event)
{
    CreateContextMenu();
    m_columnsMenu->exec(event->globalPos());
}

void ClientsTable::CreateContextMenu()
{
    // The menu is built on the first right-click only; each check mark starts from the column's
    // visibility at that moment and afterwards follows the user's toggles.
    if (m_columnsMenu)
        return;
    m_columnsMenu = new QMenu(this);
    for (int column = 0; column < ColumnCount; ++column) {
        // The action text is the column's header label; toggling the action hides or shows that
        // column.
        auto* action = new QAction(horizontalHeaderItem(column)->text(), this);
        action->setCheckable(true);
        action->setChecked(!isColumnHidden(column));
        m_columnsMenu->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, column](bool checked) { setColumnHidden(column, !checked); });
    }
}

void ClientsTable::LoadHeaderState()
{
    QSettings settings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    settings.beginGroup(g_group);
    // An empty or unreadable saved value leaves the header as CreateHeader set it up.
    horizontalHeader()->restoreState(settings.value(g_clientTableHeaderKey).toByteArray());
    // Only hides: a column that the restored state hides stays hidden.
    const QByteArray visibility = settings.value(g_visibilityKey).toByteArray();
    // Stored bytes past the column count, and columns past the stored bytes, are ignored; on a
    // first run the value is empty and no column is hidden.
    const int count = std::min(columnCount(), visibility.size());
    for (int i = 0; i < count; ++i) {
        if (visibility.at(i) == 0)
            setColumnHidden(i, true);
    }
}

void ClientsTable::SaveHeaderState() const
{
    QSettings settings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    settings.beginGroup(g_group);
    settings.setValue(g_clientTableHeaderKey, horizontalHeader()->saveState());
    QByteArray visibility;
    for (int i = 0; i < columnCount(); ++i)
        visibility.append(isColumnHidden(i) ? '\0' : '\1');
    settings.setValue(g_visibilityKey, visibility);
}
