#pragma once

#include <QString>

#include <functional>

class QDialog;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace test_support {

// The fields and buttons of the pinned-Manager dialog, found by their object names.
struct BoundAgentForm
{
    explicit BoundAgentForm(const QWidget& window);
    bool IsComplete() const { return name && address && port && ok && cancel; }
    // Types the display name, the address and the port, as a user would fill the form.
    void Type(const QString& nameText, const QString& addressText, int portValue);
    // Clicks OK or Cancel.
    void Press(bool okButton);

    QLineEdit* name;
    QLineEdit* address;
    QSpinBox* port;
    QPushButton* ok;
    QPushButton* cancel;
};

// A dialog handler for ModalBoxAnswerer::OnDialog: fills the pinned-Manager dialog and presses
// OK (or Cancel).
std::function<void(QDialog*)> FillBoundAgentWindow(const QString& name, const QString& address, int port,
                                                   bool ok = true);

} // namespace test_support
