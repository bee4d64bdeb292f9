#pragma once

class QTableWidget;

namespace test_support {

// Sets the view properties that the main window's form gives its Managers table, so a table made
// alone in a test behaves and looks as it does in the window: a sunken styled panel of line
// width 10, no editing, single selection of whole rows, no elision, no grid, the header's sort
// indicator without section highlighting, the last section stretched, no vertical header, and
// the label "Менеджеры".
void ApplyAgentsTableForm(QTableWidget* table);

} // namespace test_support
