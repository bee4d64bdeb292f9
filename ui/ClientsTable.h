#pragma once

#include "engine/ClientRecord.h"

#include <QString>
#include <QTableWidget>

#include <vector>

class QContextMenuEvent;
class QMenu;

// The clients of the selected Manager, one row per client, sorted by the column and direction of
// the header's sort indicator. A click on a column header sorts by it; the context menu hides and
// shows columns. The header's state (widths, sort indicator, hidden columns) is kept in the
// per-user window-state store, read when the table is built and written when it is destroyed.
class ClientsTable : public QTableWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ClientsTable)

public:
    explicit ClientsTable(QWidget* parent = nullptr);
    ~ClientsTable() override;

    // Replaces the rows with the given clients, sorted as the header shows. A client's computer
    // name is read from the name cache once here: the rows are sorted and shown from those names,
    // so a name that arrives later waits for the next call.
    void SetData(const std::vector<CClientRecord>& records);

public slots:
    // The header has already moved its sort indicator when it reports the click.
    void OnHeaderClicked(int index);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void CreateHeader();
    void LoadHeaderState();
    void SaveHeaderState() const;
    void SortData();
    void CreateContextMenu();

    QMenu* m_columnsMenu = nullptr;
    // Row i shows element i of both.
    std::vector<CClientRecord> m_clientRecords;
    std::vector<QString> m_pcNames;
};
