/*
 * Moves one port record's settings between a ConfigPortForm and the dialog's widgets. The
 * constructor fills the drop-down lists first, then shows the form built from the record, then
 * sets which controls are enabled. Showing selects items that fillLists must already have added.
 * On OK, readForm gathers the widgets' texts and flags into a new form, and ApplyTo writes it into
 * the record kept by pointer. Every text crosses between std::string and QString as Latin-1, one
 * byte per character.
 */
#include "mKIVConfigPortDialog.h"

#include "ConfigPortForm.h"
#include "mKIVPortRecord.h"

#include <QCompleter>
#include <QPushButton>

namespace {

// Latin-1 maps each byte to the character with the same code, so bytes 0x80..0xFF keep their
// values when Bytes converts them back.
QString Text(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string Bytes(const QString& text)
{
    return text.toLatin1().toStdString();
}

// Items are appended in array order, so item i of the box is entry i of the array.
template <std::size_t N>
void AddItems(QComboBox* box, const std::array<const char*, N>& items)
{
    for (const char* item : items)
        box->addItem(QString::fromLatin1(item));
}

// A drop-down list selects its first item that begins with the text, letter
// case ignored; no such item leaves it without a selection.
void SelectByPrefix(QComboBox* box, const std::string& text)
{
    // findText gives -1 when nothing matches, and index -1 clears the selection. An empty text
    // matches the first item, since every text begins with it. A text "96" picks the first item
    // beginning "96".
    box->setCurrentIndex(box->findText(Text(text), Qt::MatchStartsWith));
}

// An editable box shows the text: its item when one matches exactly,
// otherwise the text as typed.
void ShowEditable(QComboBox* box, const std::string& text)
{
    const QString shown = Text(text);
    // Case-sensitive and exact, so a stored "on" is not shown as an "ON" item.
    const int index = box->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Setting the index replaces the edit text, so it comes before setEditText; -1 leaves an empty
    // edit for the typed text.
    box->setCurrentIndex(index);
    if (index < 0)
        box->setEditText(shown);
}

// Typed text stays as typed: Enter does not add it to the list, and the
// completer does not turn "on" into "ON".
void KeepTypedText(QComboBox* box)
{
    box->setInsertPolicy(QComboBox::NoInsert);
    if (QCompleter* completer = box->completer())
        completer->setCaseSensitivity(Qt::CaseSensitive);
}

} // namespace

// The dialog keeps only a pointer to the record and writes to it only in accept.
mKIVConfigPortDialog::mKIVConfigPortDialog(mKIVPortRecord& record, QWidget* parent)
    : QDialog(parent), record(&record)
{
    ui.setupUi(this);
    setWindowTitle(QStringLiteral("Configure Port: ") + Text(record.name()));

    connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &mKIVConfigPortDialog::accept);
    connect(ui.buttonBox, &QDialogButtonBox::rejected, this, &mKIVConfigPortDialog::reject);
    connect(ui.enabledCheck, &QCheckBox::toggled, this, &mKIVConfigPortDialog::enableSettings);
    ui.buttonBox->button(QDialogButtonBox::Ok)->setDefault(true);

    // Room for a typical host name and ID in the dialog's own font.
    const int charWidth = fontMetrics().averageCharWidth();
    ui.hostEdit->setMinimumWidth(28 * charWidth);
    ui.idEdit->setMinimumWidth(16 * charWidth);

    // The lists must hold their items before showForm looks them up.
    fillLists();
    const ConfigPortForm form = ConfigPortForm::FromRecord(record);
    showForm(form);
    // toggled fires only when the check box's state changes, so this direct call sets the controls
    // even when setChecked changed nothing.
    enableSettings(form.enabled);
    // Focus goes to the first serial setting, or to the check box when every other setting is
    // disabled.
    if (form.enabled)
        ui.baudCombo->setFocus();
    else
        ui.enabledCheck->setFocus();
}

void mKIVConfigPortDialog::fillLists()
{
    AddItems(ui.baudCombo, ConfigPortForm::kBaudItems);
    AddItems(ui.dataCombo, ConfigPortForm::kDataItems);
    AddItems(ui.parityCombo, ConfigPortForm::kParityItems);
    AddItems(ui.stopCombo, ConfigPortForm::kStopItems);
    // The five switch boxes share one item list. keepAliveCombo is left out of KeepTypedText
    // below, because it takes no typed text.
    for (QComboBox* box : {ui.rtsCombo, ui.dtrCombo, ui.ctsFlowCombo, ui.dsrFlowCombo, ui.keepAliveCombo})
        AddItems(box, ConfigPortForm::kSwitchItems);
    AddItems(ui.linkTypeCombo, ConfigPortForm::kLinkTypeNames);
    for (QComboBox* box : {ui.rtsCombo, ui.dtrCombo, ui.ctsFlowCombo, ui.dsrFlowCombo, ui.linkTypeCombo})
        KeepTypedText(box);
}

void mKIVConfigPortDialog::showForm(const ConfigPortForm& form)
{
    SelectByPrefix(ui.baudCombo, form.baud);
    SelectByPrefix(ui.dataCombo, form.data);
    SelectByPrefix(ui.parityCombo, form.parity);
    SelectByPrefix(ui.stopCombo, form.stop);
    ShowEditable(ui.rtsCombo, form.rts);
    ShowEditable(ui.dtrCombo, form.dtr);
    ShowEditable(ui.ctsFlowCombo, form.ctsFlow);
    ShowEditable(ui.dsrFlowCombo, form.dsrFlow);
    ui.hostEdit->setText(Text(form.host));
    ui.portEdit->setText(Text(form.port));
    ui.rxLenEdit->setText(Text(form.rxLen));
    ui.timeoutEdit->setText(Text(form.timeout));
    ui.connectEdit->setText(Text(form.connect));
    ui.delayEdit->setText(Text(form.delay));
    // A fixed list: what it shows goes unchanged into the destination text,
    // so nothing typed may reach it.
    ui.keepAliveCombo->setCurrentIndex(
        ui.keepAliveCombo->findText(Text(form.keepAlive), Qt::MatchExactly | Qt::MatchCaseSensitive));
    ui.idEdit->setText(Text(form.id));
    ShowEditable(ui.linkTypeCombo, form.linkType);
    // Long texts are shown from their start.
    for (QLineEdit* edit : {ui.hostEdit, ui.portEdit, ui.rxLenEdit, ui.timeoutEdit, ui.connectEdit, ui.delayEdit,
                            ui.idEdit})
        edit->setCursorPosition(0);
    ui.encryptedCheck->setChecked(form.encrypted);
    ui.autoConnectCheck->setChecked(form.autoConnect);
    // The check box is set last. If this changes its state, toggled calls enableSettings as well.
    ui.enabledCheck->setChecked(form.enabled);
}

ConfigPortForm mKIVConfigPortDialog::readForm() const
{
    ConfigPortForm form;
    // Prefix-selected boxes give the selected item's full text, not the record's original text,
    // and an empty text when nothing is selected.
    form.baud = Bytes(ui.baudCombo->currentText());
    form.data = Bytes(ui.dataCombo->currentText());
    form.parity = Bytes(ui.parityCombo->currentText());
    form.stop = Bytes(ui.stopCombo->currentText());
    // Editable boxes give whatever the edit shows, typed or picked.
    form.rts = Bytes(ui.rtsCombo->currentText());
    form.dtr = Bytes(ui.dtrCombo->currentText());
    form.ctsFlow = Bytes(ui.ctsFlowCombo->currentText());
    form.dsrFlow = Bytes(ui.dsrFlowCombo->currentText());
    form.host = Bytes(ui.hostEdit->text());
    form.port = Bytes(ui.portEdit->text());
    form.rxLen = Bytes(ui.rxLenEdit->text());
    form.timeout = Bytes(ui.timeoutEdit->text());
    form.connect = Bytes(ui.connectEdit->text());
    form.delay = Bytes(ui.delayEdit->text());
    form.keepAlive = Bytes(ui.keepAliveCombo->currentText());
    form.id = Bytes(ui.idEdit->text());
    form.linkType = Bytes(ui.linkTypeCombo->currentText());
    form.encrypted = ui.encryptedCheck->isChecked();
    form.autoConnect = ui.autoConnectCheck->isChecked();
    form.enabled = ui.enabledCheck->isChecked();
    return form;
}

void mKIVConfigPortDialog::enableSettings(bool enabled)
{
    // enabledCheck and the button box are not in the list, so the port can still be enabled again
    // and the dialog closed.
    QWidget* const settings[] = {ui.baudCombo,     ui.dataCombo,     ui.parityCombo,    ui.stopCombo,
                                 ui.rtsCombo,      ui.dtrCombo,      ui.ctsFlowCombo,   ui.dsrFlowCombo,
                                 ui.hostEdit,      ui.portEdit,      ui.rxLenEdit,      ui.timeoutEdit,
                                 ui.connectEdit,   ui.delayEdit,     ui.keepAliveCombo, ui.encryptedCheck,
                                 ui.autoConnectCheck, ui.idEdit,     ui.linkTypeCombo};
    for (QWidget* w : settings)
        w->setEnabled(enabled);
}

void mKIVConfigPortDialog::accept()
{
    // The record is written before QDialog::accept, so it already holds the new values when exec
    // returns Accepted. Cancel goes to reject and never reaches ApplyTo.
    readForm().ApplyTo(*record);
    QDialog::accept();
}
