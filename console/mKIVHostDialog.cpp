/*
 * Lets the user edit the watched host and port. The fields change only in accept, so after Cancel
 * the getters return the constructor's values.
 */
#include "mKIVHostDialog.h"

#include "DecimalText.h"

#include <QPushButton>

mKIVHostDialog::mKIVHostDialog(const QString& host, int port, QWidget* parent)
    : QDialog(parent), host(host), port(port)
{
    ui.setupUi(this);
    connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &mKIVHostDialog::accept);
    connect(ui.buttonBox, &QDialogButtonBox::rejected, this, &mKIVHostDialog::reject);
    ui.buttonBox->button(QDialogButtonBox::Ok)->setDefault(true);

    ui.hostEdit->setText(host);
    ui.portEdit->setText(QString::number(port));
    ui.hostEdit->setFocus();
}

void mKIVHostDialog::accept()
{
    host = ui.hostEdit->text();
    // The port box goes through Latin-1 to ReadDecimalInt. For example, "3002abc" reads as 3002
    // and "abc" as 0.
    port = ReadDecimalInt(ui.portEdit->text().toLatin1().toStdString());
    asDefault = ui.setAsDefaultCheck->isChecked();
    QDialog::accept();
}
