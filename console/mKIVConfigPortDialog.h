#pragma once

#include "ui_mKIVConfigPortDialog.h"

#include <QDialog>

class mKIVPortRecord;
struct ConfigPortForm;

// The Configure Port dialog: shows one port record's enabled flag, serial
// settings and destination settings, and on OK writes what its controls hold
// back into that record (Cancel leaves the record as it was). The values and
// the texts composed from them come from ConfigPortForm; this class only
// moves them between the form and the widgets. The record belongs to the
// caller and must outlive the dialog.
class mKIVConfigPortDialog : public QDialog {
    Q_OBJECT

public:
    explicit mKIVConfigPortDialog(mKIVPortRecord& record, QWidget* parent = nullptr);

    // OK: the controls' values go into the record, then the dialog closes
    // with QDialog::Accepted.
    void accept() override;

private:
    void fillLists();
    void showForm(const ConfigPortForm& form);
    ConfigPortForm readForm() const;
    // Every settings control follows the "Port Enabled" box; the box itself,
    // OK and Cancel stay enabled.
    void enableSettings(bool enabled);

    Ui::mKIVConfigPortDialog ui;
    mKIVPortRecord* record = nullptr;
};
