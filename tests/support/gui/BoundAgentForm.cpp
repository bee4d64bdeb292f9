/*
 * Finds the pinned-Manager dialog's fields and buttons by object name, fills them and clicks OK or
 * Cancel. FillBoundAgentWindow wraps these steps in a handler that a dialog answerer can run on
 * the dialog when it opens.
 */
#include "tests/support/gui/BoundAgentForm.h"

#include "tests/support/gui/FormQueries.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace test_support {

// Any pointer is null when the window has no child of that name and type.
BoundAgentForm::BoundAgentForm(const QWidget& window)
    : name(Child<QLineEdit>(window, "m_visibleNameLine"))
    , address(Child<QLineEdit>(window, "m_addressLine"))
    , port(Child<QSpinBox>(window, "m_portSpinBox"))
    , ok(Child<QPushButton>(window, "m_okButton"))
    , cancel(Child<QPushButton>(window, "m_cancelButton"))
{
}

// Type and Press use the pointers without a null check, so IsComplete should be true before
// calling them.
void BoundAgentForm::Type(const QString& nameText, const QString& addressText, int portValue)
{
    name->setText(nameText);
    address->setText(addressText);
    port->setValue(portValue);
}

void BoundAgentForm::Press(bool okButton)
{
    // QTest::mouseClick sends a left press and release at the button's centre, which emits clicked
    // as a real click would.
    QTest::mouseClick(okButton ? ok : cancel, Qt::LeftButton);
}

std::function<void(QDialog*)> FillBoundAgentWindow(const QString& name, const QString& address, int port, bool ok)
{
    // The texts are captured by value, so the handler stays valid after the caller's arguments are
    // gone.
    return [=](QDialog* dialog) {
        BoundAgentForm form(*dialog);
        form.Type(name, address, port);
        form.Press(ok);
    };
}

} // namespace test_support
