#pragma once

#include "ui_mKIVPasswordDialog.h"

#include <QDialog>

class AdminPassword;

// "Enter Password": one hidden entry checked against the administrator
// password and today's day code. OK checks and closes whatever the answer;
// the caller looks only at accepted(). The entry is wiped from the box once
// the dialog closes either way.
class mKIVPasswordDialog : public QDialog {
    Q_OBJECT

public:
    // `password` belongs to the caller and must outlive the dialog.
    explicit mKIVPasswordDialog(const AdminPassword& password, QWidget* parent = nullptr);

    // True only after OK with an accepted entry.
    bool accepted() const { return isAccepted; }

    void accept() override;
    void reject() override;

private:
    void wipeEntry();

    Ui::mKIVPasswordDialog ui;
    const AdminPassword* password = nullptr;
    bool isAccepted = false;
};
