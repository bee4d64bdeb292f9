/*
 * Gives a QTableWidget made in a test the view settings of the main window's Managers table, so
 * the test sees the same frame, selection, header and label.
 */
#include "tests/support/gui/AgentsTableForm.h"

#include <QFrame>
#include <QHeaderView>
#include <QTableWidget>

namespace test_support {

void ApplyAgentsTableForm(QTableWidget* table)
{
    table->setFrameShape(QFrame::StyledPanel);
    table->setFrameShadow(QFrame::Sunken);
    table->setLineWidth(10);
    table->setMidLineWidth(0);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setTextElideMode(Qt::ElideNone);
    table->setShowGrid(false);
    // Sorting stays off while the header still shows a sort indicator, so clicking a header does
    // not reorder rows.
    table->setSortingEnabled(false);
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setSortIndicatorShown(true);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setVisible(false);
    // setHorizontalHeaderLabels raises the column count to fit the labels, so a table with no
    // columns gets its single column here.
    table->setHorizontalHeaderLabels({QStringLiteral("Менеджеры")});
}

} // namespace test_support
