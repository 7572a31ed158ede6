#include "mKIVPasswordDialog.h"

#include "AdminPassword.h"

#include <QByteArray>
#include <QPushButton>
#include <QString>

#include <string_view>

mKIVPasswordDialog::mKIVPasswordDialog(const AdminPassword& password, QWidget* parent)
    : QDialog(parent), password(&password)
{
    ui.setupUi(this);
    connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &mKIVPasswordDialog::accept);
    connect(ui.buttonBox, &QDialogButtonBox::rejected, this, &mKIVPasswordDialog::reject);
    ui.buttonBox->button(QDialogButtonBox::Ok)->setDefault(true);
    ui.passwordEdit->setFocus();
}

void mKIVPasswordDialog::accept()
{
    // Taken out of the box first, so that this copy is the only one left
    // and can be overwritten in place.
    QString text = ui.passwordEdit->text();
    wipeEntry();
    // UTF-8, as the password was typed when its hash was made.
    QByteArray entry = text.toUtf8();
    isAccepted = password->Accepts(std::string_view(entry.constData(), static_cast<std::size_t>(entry.size())));
    entry.fill('\0');
    text.fill(QChar(0));
    QDialog::accept();
}

void mKIVPasswordDialog::reject()
{
    wipeEntry();
    QDialog::reject();
}

void mKIVPasswordDialog::wipeEntry()
{
    ui.passwordEdit->clear();
}
