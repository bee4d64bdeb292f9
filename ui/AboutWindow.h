#pragma once

#include "ui_AboutWindow.h"

#include <QDialog>

// The About box: icon and product heading, the version with the maker's contacts and the legal
// notice, and a button that opens the support page of the help. Built per use and run modally.
class AboutWindow : public QDialog
{
    Q_DISABLE_COPY(AboutWindow)

public:
    explicit AboutWindow(QWidget* parent = nullptr);
    ~AboutWindow() override;

private:
    void OnSupportPressed();

    Ui_AboutWindow m_ui;
};
