/*
 * Keeps the fake viewer's state in two file-scope globals, shared by every caller in the program.
 * ShowVantrelHelp appends to the page list and returns the chosen result; Reset restores success
 * and an empty list.
 */
#include "tests/ui/FakeHelpViewer.h"

#include "app/HelpViewer.h"

#include <QString>

namespace {

bool g_result = true;
QStringList g_pages;

} // namespace

namespace fake_help {

void SetResult(bool result)
{
    g_result = result;
}

QStringList RequestedPages()
{
    return g_pages;
}

void Reset()
{
    g_result = true;
    g_pages.clear();
}

} // namespace fake_help

bool ShowVantrelHelp(const QString& page)
{
    g_pages.append(page);
    return g_result;
}
