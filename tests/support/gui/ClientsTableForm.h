#pragma once

class QTableWidget;

namespace test_support {

// Sets on a clients table what the main window's form sets after the table's constructor: no
// editing, single whole-row selection, no elision, grid shown, header highlighting off, sort
// indicator shown, last section stretched, vertical header hidden.
void ApplyClientsTableForm(QTableWidget& table);

} // namespace test_support
