#include "ui/BoundAgentWindow.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {

void ShowWarning(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, QCoreApplication::applicationName(), text, QMessageBox::Ok, QMessageBox::NoButton);
}

} // namespace

BoundAgentWindow::BoundAgentWindow(const std::vector<CBoundAgentRecord>& agents, QWidget* parent)
    : QDialog(parent)
    , m_agents(&agents)
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_ui.setupUi(this);
    connect(m_ui.m_cancelButton, &QPushButton::pressed, this, &QDialog::reject);
    connect(m_ui.m_okButton, &QPushButton::pressed, this, &BoundAgentWindow::OnOkButtonPressed);
}

BoundAgentWindow::~BoundAgentWindow() = default;

void BoundAgentWindow::SetAgent(const CBoundAgentRecord& agent)
{
    m_agent = agent;
    m_ui.m_visibleNameLine->setText(m_agent.GetDisplayName());
    m_ui.m_addressLine->setText(m_agent.GetHost());
    if (m_agent.GetPort() != 0)
        m_ui.m_portSpinBox->setValue(m_agent.GetPort());
}

CBoundAgentRecord BoundAgentWindow::GetBoundAgentFromUi() const
{
    return CBoundAgentRecord(m_ui.m_addressLine->text().trimmed(),
                             static_cast<unsigned short>(m_ui.m_portSpinBox->value()),
                             m_ui.m_visibleNameLine->text().trimmed());
}

void BoundAgentWindow::OnOkButtonPressed()
{
    CBoundAgentRecord entry = GetBoundAgentFromUi();
    if (!entry.IsValidHost()) {
        ShowWarning(this, tr("Некорректный адрес Менеджера."));
        return;
    }
    if (!entry.IsValidPort()) {
        ShowWarning(this, tr("Номер порта должен лежать в диапазоне от 1 до 65535."));
        return;
    }
    // The settings file keeps a pinned Manager as "host,port,name," and reads it back split at
    // commas: a name with a comma would come back cut, and the cut name may then clash with
    // another pinned Manager, which the next start drops. This is a rule of the entry itself,
    // so it stands with the address and port checks: before the unchanged-edit shortcut, which
    // would otherwise let such a name through, and before the conflict checks, which would
    // compare the name as typed rather than as it comes back. A valid host holds no comma, so
    // the effective display name has one only when the typed name has.
    if (entry.GetDisplayName().contains(QLatin1Char(','))) {
        ShowWarning(this, tr("Отображаемое имя не должно содержать запятых."));
        return;
    }
    // An edit that leaves the Manager as it was is taken as typed (a change of letter case, say)
    // without looking at the list.
    if (entry != m_agent) {
        if (entry.HasNameConflictRange(m_agents->cbegin(), m_agents->cend())) {
            ShowWarning(this, tr("Закреплённый Менеджер с такими именем уже есть в списке."));
            return;
        }
        if (entry.HasAddressConflictRange(m_agents->cbegin(), m_agents->cend())) {
            ShowWarning(this, tr("Закреплённый Менеджер с таким адресом уже есть в списке."));
            return;
        }
    }
    m_agent = std::move(entry);
    accept();
}

bool BoundAgentWindow::AddTo(std::vector<CBoundAgentRecord>& list, QWidget* parent)
{
    CBoundAgentRecord added;
    {
        // The dialog reads the list while it lives: the list changes only after.
        BoundAgentWindow window(list, parent);
        if (window.exec() != QDialog::Accepted)
            return false;
        added = window.GetAgent();
    }
    list.push_back(std::move(added));
    return true;
}

bool BoundAgentWindow::EditIn(std::vector<CBoundAgentRecord>& list, std::size_t index, QWidget* parent)
{
    if (index >= list.size())
        return false;
    // Taken out while the dialog is open, so that the record does not conflict with itself.
    const auto position = list.begin() + static_cast<std::ptrdiff_t>(index);
    CBoundAgentRecord record = *position;
    list.erase(position);
    bool accepted = false;
    {
        BoundAgentWindow window(list, parent);
        window.SetAgent(record);
        accepted = window.exec() == QDialog::Accepted;
        if (accepted)
            record = window.GetAgent();
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(record));
    return accepted;
}
