/*
 * Answers two questions that GUI tests ask about a window: the Tab order in which its focus chain
 * reaches a set of named widgets, and whether its window flags give a title bar with only a close
 * button.
 */
#include "tests/support/gui/FormQueries.h"

namespace test_support {

QStringList FocusOrder(const QWidget& window, const QStringList& names)
{
    QStringList order;
    const QWidget* widget = &window;
    // The chain is a ring; the bound only guards against a broken one.
    for (int steps = 0; steps < 1000; ++steps) {
        widget = widget->nextInFocusChain();
        // Coming back to the window means the whole ring was walked.
        if (widget == &window)
            break;
        // The result follows the chain order, not the order of names. Widgets outside names are
        // skipped, and two widgets with the same object name both appear.
        if (names.contains(widget->objectName()))
            order.append(widget->objectName());
    }
    return order;
}

bool HasTitleAndCloseOnly(Qt::WindowFlags flags)
{
    // Only these five flags are tested; other flags, such as the frameless hint, do not affect the
    // result.
    return flags.testFlag(Qt::WindowTitleHint) && flags.testFlag(Qt::WindowCloseButtonHint)
        && !flags.testFlag(Qt::WindowMinimizeButtonHint) && !flags.testFlag(Qt::WindowMaximizeButtonHint)
        && !flags.testFlag(Qt::WindowContextHelpButtonHint);
}

} // namespace test_support
