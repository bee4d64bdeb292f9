#pragma once

#include <QStringList>

// Stands in for the help viewer in the widget tests: ShowVantrelHelp records the page it was asked
// for and answers with the chosen result instead of starting a viewer.
namespace fake_help {

void SetResult(bool result);
// The pages asked for so far, oldest first; Reset empties the list and chooses success again.
QStringList RequestedPages();
void Reset();

} // namespace fake_help
