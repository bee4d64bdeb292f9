/*
 * Gives a clients QTableWidget the view settings the main window's form applies after
 * construction. Unlike the Managers table, it shows a grid and sets no frame, sorting or header
 * label.
 */
#include "tests/support/gui/ClientsTableForm.h"

#include <QHeaderView>
#include <QTableWidget>

namespace test_support {

void ApplyClientsTableForm(QTableWidget& table)
{
    table.setEditTriggers(QAbstractItemView::NoEditTriggers);
    table.setSelectionMode(QAbstractItemView::SingleSelection);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.setTextElideMode(Qt::ElideNone);
    // The grid is on here, while the Managers table turns it off.
    table.setShowGrid(true);
    table.horizontalHeader()->setHighlightSections(false);
    table.horizontalHeader()->setSortIndicatorShown(true);
    table.horizontalHeader()->setStretchLastSection(true);
    table.verticalHeader()->setVisible(false);
}

} // namespace test_support
