// The Configure Port dialog driven through its widgets: what it shows for a
// record, which controls the "Port Enabled" box greys, and what OK writes
// into the record byte for byte for every link type; Cancel writes nothing.
#include "DialogDriver.h"
#include "mKIVConfigPortDialog.h"
#include "mKIVPortRecord.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace DialogDriver;
using namespace std::string_literals;

namespace {

// The dialog's controls, found by name.
struct Controls {
    explicit Controls(const QDialog& d)
        : baud(Child<QComboBox>(d, "baudCombo")), data(Child<QComboBox>(d, "dataCombo")),
          parity(Child<QComboBox>(d, "parityCombo")), stop(Child<QComboBox>(d, "stopCombo")),
          rts(Child<QComboBox>(d, "rtsCombo")), dtr(Child<QComboBox>(d, "dtrCombo")),
          ctsFlow(Child<QComboBox>(d, "ctsFlowCombo")), dsrFlow(Child<QComboBox>(d, "dsrFlowCombo")),
          host(Child<QLineEdit>(d, "hostEdit")), port(Child<QLineEdit>(d, "portEdit")),
          rxLen(Child<QLineEdit>(d, "rxLenEdit")), timeout(Child<QLineEdit>(d, "timeoutEdit")),
          connect(Child<QLineEdit>(d, "connectEdit")), delay(Child<QLineEdit>(d, "delayEdit")),
          keepAlive(Child<QComboBox>(d, "keepAliveCombo")), id(Child<QLineEdit>(d, "idEdit")),
          linkType(Child<QComboBox>(d, "linkTypeCombo")), encrypted(Child<QCheckBox>(d, "encryptedCheck")),
          autoConnect(Child<QCheckBox>(d, "autoConnectCheck")), enabled(Child<QCheckBox>(d, "enabledCheck")),
          buttons(Child<QDialogButtonBox>(d, "buttonBox"))
    {
    }

    bool Found() const
    {
        for (const QWidget* w : Settings())
            if (!w)
                return false;
        return enabled && buttons && buttons->button(QDialogButtonBox::Ok) &&
               buttons->button(QDialogButtonBox::Cancel);
    }

    // Every control that follows the "Port Enabled" box.
    std::vector<QWidget*> Settings() const
    {
        return {baud, data,   parity, stop,  rts,       dtr, ctsFlow,   dsrFlow,   host,       port,
                rxLen, timeout, connect, delay, keepAlive, id,  linkType, encrypted, autoConnect};
    }

    QComboBox *baud, *data, *parity, *stop, *rts, *dtr, *ctsFlow, *dsrFlow;
    QLineEdit *host, *port, *rxLen, *timeout, *connect, *delay;
    QComboBox* keepAlive;
    QLineEdit* id;
    QComboBox* linkType;
    QCheckBox *encrypted, *autoConnect, *enabled;
    QDialogButtonBox* buttons;
};

mKIVPortRecord Record(const std::string& name, bool enabled, const mSerialSettings& serial,
                      const mStreamSettings& stream)
{
    mKIVPortRecord r;
    r.SetName(name);
    r.SetEnabled(enabled ? 1 : 0);
    r.SetSerial(serial);
    r.SetSerialStatus(mSerialStatus(1, 1234, 567));
    r.SetStream(stream);
    r.SetState(1);
    return r;
}

// What the controls show, as texts.
struct Shown {
    std::string baud, data, parity, stop, rts, dtr, ctsFlow, dsrFlow;
    std::string host, port, rxLen, timeout, connect, delay, keepAlive, id, linkType;
    bool encrypted, autoConnect, enabled;
};

Shown Read(const Controls& c)
{
    auto t = [](const QString& s) { return s.toLatin1().toStdString(); };
    return {t(c.baud->currentText()),     t(c.data->currentText()),    t(c.parity->currentText()),
            t(c.stop->currentText()),     t(c.rts->currentText()),     t(c.dtr->currentText()),
            t(c.ctsFlow->currentText()),  t(c.dsrFlow->currentText()), t(c.host->text()),
            t(c.port->text()),            t(c.rxLen->text()),          t(c.timeout->text()),
            t(c.connect->text()),         t(c.delay->text()),          t(c.keepAlive->currentText()),
            t(c.id->text()),              t(c.linkType->currentText()), c.encrypted->isChecked(),
            c.autoConnect->isChecked(),   c.enabled->isChecked()};
}

void ExpectShown(const Shown& got, const Shown& want)
{
    EXPECT_EQ(got.baud, want.baud);
    EXPECT_EQ(got.data, want.data);
    EXPECT_EQ(got.parity, want.parity);
    EXPECT_EQ(got.stop, want.stop);
    EXPECT_EQ(got.rts, want.rts);
    EXPECT_EQ(got.dtr, want.dtr);
    EXPECT_EQ(got.ctsFlow, want.ctsFlow);
    EXPECT_EQ(got.dsrFlow, want.dsrFlow);
    EXPECT_EQ(got.host, want.host);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.rxLen, want.rxLen);
    EXPECT_EQ(got.timeout, want.timeout);
    EXPECT_EQ(got.connect, want.connect);
    EXPECT_EQ(got.delay, want.delay);
    EXPECT_EQ(got.keepAlive, want.keepAlive);
    EXPECT_EQ(Printable(got.id), Printable(want.id));
    EXPECT_EQ(got.linkType, want.linkType);
    EXPECT_EQ(got.encrypted, want.encrypted);
    EXPECT_EQ(got.autoConnect, want.autoConnect);
    EXPECT_EQ(got.enabled, want.enabled);
}

const mStreamSettings kDestination("10.0.0.5", 4001, 512, 0.25, "", 5.0, 0.001, 1, 0, 0);

mStreamSettings WithId(const mStreamSettings& s, const std::string& idText, bool encrypted)
{
    return mStreamSettings(s.host(), s.port(), s.rxLen(), s.timeout(), idText, s.connect(), s.delay(),
                           s.keepAlive(), encrypted ? 1 : 0, s.autoConnect());
}

// Opens the dialog on `record`, shown and ready for input.
class OpenDialog {
public:
    explicit OpenDialog(mKIVPortRecord& record) : dialog(record), controls(dialog)
    {
        dialog.show();
        exposed = QTest::qWaitForWindowExposed(&dialog);
    }

    bool Ready() const { return exposed && controls.Found(); }

    mKIVConfigPortDialog dialog;
    Controls controls;

private:
    bool exposed = false;
};

TEST(ConfigPortDialog, ShowsTheRecord)
{
    struct Case {
        const char* what;
        mKIVPortRecord record;
        std::string caption;
        Shown shown;
    };
    const Case cases[] = {
        {"enabled, Type 1 ID, encrypted",
         Record("COM3", true, mSerialSettings(19200, 7, 'E', 2, 1, 0, 1, 0),
                mStreamSettings("10.0.0.5", 4001, 512, 0.25, "\x05\x09XY|E|3|%s", 5.0, 0.001, 1, 1, 0)),
         "Configure Port: COM3",
         {"19200", "7", "E", "2", "ON", "OFF", "ON", "OFF", "10.0.0.5", "4001", "512", "0.250", "5.00", "0.001",
          "ON", "XY", "Type 1 (ENQ)", true, false, true}},
        // 14400 is not listed: no item is selected. The parity letter is
        // found whatever its case.
        {"unlisted baud, lower-case parity, defaults",
         Record("COM1", true, mSerialSettings(14400, 8, 'o', 1, 0, 0, 0, 0), mStreamSettings()),
         "Configure Port: COM1",
         {"", "8", "O", "1", "OFF", "OFF", "OFF", "OFF", "", "3001", "2048", "0.050", "30.00", "0.000", "OFF", "",
          "Type 1 (ENQ)", false, false, true}},
        // The lists select by prefix: 96 finds 9600, data bits 5 nothing.
        {"baud by prefix, Type 2 ID",
         Record("COM12", true, mSerialSettings(96, 5, 'N', 2, 0, 1, 0, 1),
                mStreamSettings("host.example", 4012, 64, 1.0, "\x02#KIV#=AB||<|%s\x03", 0.5, 0, 0, 0, 1)),
         "Configure Port: COM12",
         {"9600", "", "N", "2", "OFF", "ON", "OFF", "ON", "host.example", "4012", "64", "1.000", "0.50", "0.000",
          "OFF", "AB", "Type 2 (STX)", false, true, true}},
        {"disabled, Type 3 ID",
         Record("COM2", false, mSerialSettings(1200, 8, 'N', 1, 0, 0, 0, 0),
                mStreamSettings("", 3001, 2048, 0.05, "\x05\x02XY", 30, 0, 0, 0, 0)),
         "Configure Port: COM2",
         {"1200", "8", "N", "1", "OFF", "OFF", "OFF", "OFF", "", "3001", "2048", "0.050", "30.00", "0.000", "OFF",
          "XY", "Type 3 (1.X)", false, false, false}},
        // An ID holding '|' shows only up to it.
        {"Type 2 ID with a bar",
         Record("COM4", true, mSerialSettings(), mStreamSettings("h", 1, 2, 0.5, "\x02#KIV#=A|B||4|%s\x03", 3, 0.25, 0, 0, 0)),
         "Configure Port: COM4",
         {"9600", "8", "N", "1", "OFF", "OFF", "OFF", "OFF", "h", "1", "2", "0.500", "3.00", "0.250", "OFF", "A",
          "Type 2 (STX)", false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mKIVPortRecord record = c.record;
        OpenDialog open(record);
        ASSERT_TRUE(open.Ready());
        const Controls& ui = open.controls;
        EXPECT_EQ(open.dialog.windowTitle().toStdString(), c.caption);
        ExpectShown(Read(ui), c.shown);
        for (const QWidget* w : ui.Settings())
            EXPECT_EQ(w->isEnabled(), c.shown.enabled) << w->objectName().toStdString();
        EXPECT_TRUE(ui.enabled->isEnabled());
        EXPECT_TRUE(ui.buttons->button(QDialogButtonBox::Ok)->isEnabled());
        EXPECT_TRUE(ui.buttons->button(QDialogButtonBox::Cancel)->isEnabled());
        // The baud list has the focus on an enabled port, the box otherwise.
        const QWidget* focus = c.shown.enabled ? static_cast<QWidget*>(ui.baud) : ui.enabled;
        EXPECT_EQ(open.dialog.focusWidget(), focus)
            << (open.dialog.focusWidget() ? open.dialog.focusWidget()->objectName().toStdString() : "none");
        EXPECT_TRUE(ui.buttons->button(QDialogButtonBox::Ok)->isDefault());
    }
}

TEST(ConfigPortDialog, ListsHoldTheirItemsInOrder)
{
    mKIVPortRecord record = Record("COM1", true, mSerialSettings(), mStreamSettings());
    mKIVConfigPortDialog dialog(record);
    const Controls ui(dialog);
    ASSERT_TRUE(ui.Found());
    auto items = [](const QComboBox* box) {
        std::vector<std::string> texts;
        for (int i = 0; i < box->count(); ++i)
            texts.push_back(box->itemText(i).toStdString());
        return texts;
    };
    using List = std::vector<std::string>;
    EXPECT_EQ(items(ui.baud), (List{"115200", "57600", "38400", "19200", "9600", "4800", "2400", "1200"}));
    EXPECT_EQ(items(ui.data), (List{"8", "7"}));
    EXPECT_EQ(items(ui.parity), (List{"N", "O", "E"}));
    EXPECT_EQ(items(ui.stop), (List{"1", "2"}));
    for (const QComboBox* box : {ui.rts, ui.dtr, ui.ctsFlow, ui.dsrFlow, ui.keepAlive})
        EXPECT_EQ(items(box), (List{"OFF", "ON"})) << box->objectName().toStdString();
    EXPECT_EQ(items(ui.linkType), (List{"Type 1 (ENQ)", "Type 2 (STX)", "Type 3 (1.X)"}));
    // Typing is for the switches and the link type; the keep-alive list takes
    // no typed text, so nothing typed can shift the destination text.
    for (const QComboBox* box : {ui.rts, ui.dtr, ui.ctsFlow, ui.dsrFlow, ui.linkType})
        EXPECT_TRUE(box->isEditable()) << box->objectName().toStdString();
    for (const QComboBox* box : {ui.baud, ui.data, ui.parity, ui.stop, ui.keepAlive})
        EXPECT_FALSE(box->isEditable()) << box->objectName().toStdString();
    EXPECT_EQ(ui.encrypted->text(), QString());
    EXPECT_EQ(ui.encrypted->accessibleName(), QStringLiteral("Stream Encrypted"));
    EXPECT_EQ(ui.autoConnect->accessibleName(), QStringLiteral("Stream AutoConnect"));
    EXPECT_EQ(ui.enabled->accessibleName(), QStringLiteral("Port Enabled"));
}

// A click on "Port Enabled" greys or frees every settings control at once;
// the box, OK and Cancel stay usable.
TEST(ConfigPortDialog, PortEnabledBoxSwitchesTheSettingsControls)
{
    mKIVPortRecord record = Record("COM3", true, mSerialSettings(), kDestination);
    OpenDialog open(record);
    ASSERT_TRUE(open.Ready());
    const Controls& ui = open.controls;
    for (const bool enabled : {false, true, false}) {
        Click(ui.enabled);
        ASSERT_EQ(ui.enabled->isChecked(), enabled);
        for (const QWidget* w : ui.Settings())
            EXPECT_EQ(w->isEnabled(), enabled) << w->objectName().toStdString() << " after a click to " << enabled;
        EXPECT_TRUE(ui.enabled->isEnabled());
        EXPECT_TRUE(ui.buttons->button(QDialogButtonBox::Ok)->isEnabled());
        EXPECT_TRUE(ui.buttons->button(QDialogButtonBox::Cancel)->isEnabled());
    }
}

// OK composes the ID field for the chosen link type, byte for byte, and the
// dialog opened again on the record shows the same link type and ID.
TEST(ConfigPortDialog, OkComposesTheIdForEachLinkType)
{
    struct Case {
        const char* what;
        const char* port;
        QString id;        // typed into the ID box
        QString linkType;  // picked from the list when listed, typed otherwise
        bool encrypted;    // "Stream Encrypted" ticked
        std::string idText;
        bool storedEncrypted;
        std::string reopenedType, reopenedId;
    };
    const Case cases[] = {
        {"Type 3", "COM3", "XY", "Type 3 (1.X)", false, "\x05\x02XY", false, "Type 3 (1.X)", "XY"},
        {"Type 3 encrypted", "COM3", "XY", "Type 3 (1.X)", true, "\x05\x02XY", true, "Type 3 (1.X)", "XY"},
        {"Type 1 encrypted", "COM3", "XY", "Type 1 (ENQ)", true, "\x05\x09XY|E|3|%s", true, "Type 1 (ENQ)", "XY"},
        {"Type 1 plain", "COM3", "XY", "Type 1 (ENQ)", false, "\x05\x08XY||3|%s", false, "Type 1 (ENQ)", "XY"},
        {"Type 2", "COM3", "XY", "Type 2 (STX)", false, "\x02#KIV#=XY||3|%s\x03", false, "Type 2 (STX)", "XY"},
        // COM12's port digit is the character 48 + 12.
        {"Type 2 on COM12 encrypted", "COM12", "XY", "Type 2 (STX)", true, "\x02#KIV#=XY|E|<|%s\x03", true,
         "Type 2 (STX)", "XY"},
        // A name that is not COMn has no port digit.
        {"Type 1 on a port without a number", "ttyS0", "XY", "Type 1 (ENQ)", false, "\x05\x07XY|||%s", false,
         "Type 1 (ENQ)", "XY"},
        // Any other typed link type composes as Type 2.
        {"typed link type", "COM3", "XY", "Type 9", false, "\x02#KIV#=XY||3|%s\x03", false, "Type 2 (STX)", "XY"},
        {"comma in the ID", "COM3", "A,B", "Type 3 (1.X)", false, "\x05\x03" "A.B", false, "Type 3 (1.X)", "A.B"},
        {"bar in the ID", "COM3", "A|B", "Type 1 (ENQ)", false, "\x05\x09" "A|B||3|%s", false, "Type 1 (ENQ)", "A"},
        // An empty ID stores encryption off, ticked or not.
        {"empty ID", "COM3", "", "Type 2 (STX)", true, "", false, "Type 1 (ENQ)", ""},
        // The length byte 44 is a comma: the field still survives whole.
        {"Type 3 with a comma as length byte", "COM3", QString(44, QLatin1Char('L')), "Type 3 (1.X)", false,
         "\x05," + std::string(44, 'L'), false, "Type 3 (1.X)", std::string(44, 'L')},
        // A backslash in the ID is an ordinary character.
        {"backslash in the ID", "COM3", "A\\44B", "Type 3 (1.X)", false, "\x05\x05" "A\\44B", false,
         "Type 3 (1.X)", "A\\44B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Start from an ID of another link type, so every case changes it.
        mKIVPortRecord record =
            Record(c.port, true, mSerialSettings(), WithId(kDestination, "\x02#KIV#=OLD||1|%s\x03", false));
        {
            OpenDialog open(record);
            ASSERT_TRUE(open.Ready());
            const Controls& ui = open.controls;
            TypeInto(ui.id, c.id);
            if (ui.linkType->findText(c.linkType) >= 0)
                Select(ui.linkType, c.linkType);
            else
                TypeInto(ui.linkType, c.linkType);
            if (ui.encrypted->isChecked() != c.encrypted)
                Click(ui.encrypted);
            Click(ui.buttons, QDialogButtonBox::Ok);
            EXPECT_EQ(open.dialog.result(), QDialog::Accepted);
            EXPECT_FALSE(open.dialog.isVisible());
        }
        const mStreamSettings stored = record.stream();
        EXPECT_EQ(Printable(stored.idText()), Printable(c.idText));
        EXPECT_TRUE(stored.Equals(WithId(kDestination, c.idText, c.storedEncrypted)))
            << Printable(stored.Format());

        mKIVPortRecord again = record;
        mKIVConfigPortDialog reopened(again);
        const Controls ui(reopened);
        ASSERT_TRUE(ui.Found());
        EXPECT_EQ(ui.linkType->currentText().toStdString(), c.reopenedType);
        EXPECT_EQ(ui.id->text().toStdString(), c.reopenedId);
        EXPECT_EQ(ui.encrypted->isChecked(), c.storedEncrypted);
    }
}

// The serial text is built from the controls' texts: the selected list items
// (nothing selected gives baud 0), and a flag only for the exact text "ON".
TEST(ConfigPortDialog, OkBuildsTheSerialSettingsFromTheControls)
{
    mKIVPortRecord record = Record("COM3", true, mSerialSettings(14400, 8, 'N', 1, 0, 0, 1, 1), kDestination);
    OpenDialog open(record);
    ASSERT_TRUE(open.Ready());
    const Controls& ui = open.controls;
    ASSERT_EQ(ui.baud->currentIndex(), -1);
    // Keys on a list select its items as a user's keys would.
    QTest::keyClicks(ui.parity, "E");
    ASSERT_EQ(ui.parity->currentText(), QStringLiteral("E"));
    Select(ui.stop, "2");
    TypeInto(ui.dtr, "ON");
    Select(ui.ctsFlow, "OFF");
    TypeInto(ui.dsrFlow, "ON ");
    // Enter in a box presses OK; the typed "on" stays as typed.
    TypeInto(ui.rts, "on");
    QTest::keyClick(ui.rts->lineEdit(), Qt::Key_Return);
    ASSERT_EQ(open.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(ui.rts->currentText(), QStringLiteral("on"));
    EXPECT_EQ(ui.rts->count(), 2);
    EXPECT_EQ(record.serial().Format(), "0,8,E,2,0,1,0,0");
    EXPECT_EQ(record.enabled(), 1);
}

// Commas typed into the host and the number boxes become full stops; the
// number boxes are read by the text form's own rules.
TEST(ConfigPortDialog, OkTurnsCommasIntoFullStops)
{
    mKIVPortRecord record = Record("COM3", true, mSerialSettings(), kDestination);
    OpenDialog open(record);
    ASSERT_TRUE(open.Ready());
    const Controls& ui = open.controls;
    TypeInto(ui.host, "a,b");
    TypeInto(ui.port, "4,001");
    TypeInto(ui.rxLen, "1,024");
    TypeInto(ui.timeout, "0,5");
    TypeInto(ui.connect, "2,25");
    TypeInto(ui.delay, "0,125");
    Select(ui.keepAlive, "OFF");
    Click(ui.autoConnect);
    TypeInto(ui.id, "");
    Click(ui.buttons, QDialogButtonBox::Ok);
    ASSERT_EQ(open.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(record.stream().Format(), "a.b,4,1,0.500000,,2.25,0.125000,OFF,OFF,ON");
}

// A disabled port's controls are greyed, but OK still rebuilds both
// settings from what they show: the unlisted baud becomes 0, the delay is
// stored as shown with three decimals.
TEST(ConfigPortDialog, OkOnADisabledPortRebuildsTheSettings)
{
    mKIVPortRecord record = Record("COM5", false, mSerialSettings(14400, 7, 'O', 2, 1, 0, 0, 0),
                                   mStreamSettings("10.0.0.5", 4005, 256, 0.05, "\x05\x02ID", 30, 0.0004, 0, 1, 0));
    OpenDialog open(record);
    ASSERT_TRUE(open.Ready());
    ASSERT_FALSE(open.controls.baud->isEnabled());
    Click(open.controls.buttons, QDialogButtonBox::Ok);
    ASSERT_EQ(open.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(record.enabled(), 0);
    EXPECT_EQ(record.serial().Format(), "0,7,O,2,1,0,0,0");
    EXPECT_EQ(Printable(record.stream().Format()), "10.0.0.5,4005,256,0.050000,\\05\\02ID,30.00,0.000000,OFF,ON,OFF");
    // Name, counters and state are the caller's.
    EXPECT_EQ(record.name(), "COM5");
    EXPECT_EQ(record.serialStatus().received(), 1234u);
    EXPECT_EQ(record.state(), 1);
}

// Ticking "Port Enabled" and OK enables the port with the shown settings.
TEST(ConfigPortDialog, OkEnablesAPort)
{
    mKIVPortRecord record = Record("COM2", false, mSerialSettings(4800, 8, 'N', 1, 0, 0, 0, 0), kDestination);
    OpenDialog open(record);
    ASSERT_TRUE(open.Ready());
    Click(open.controls.enabled);
    Select(open.controls.baud, "38400");
    Click(open.controls.buttons, QDialogButtonBox::Ok);
    EXPECT_EQ(record.enabled(), 1);
    EXPECT_EQ(record.serial().Format(), "38400,8,N,1,0,0,0,0");
    EXPECT_TRUE(record.stream().Equals(kDestination)) << record.stream().Format();
}

// Cancel, after changes in every kind of control, leaves every byte of the
// record as it was.
TEST(ConfigPortDialog, CancelLeavesTheRecordUnchanged)
{
    const mKIVPortRecord original = Record("COM3", true, mSerialSettings(19200, 7, 'E', 2, 1, 0, 1, 0),
                                           WithId(kDestination, "\x05\x09XY|E|3|%s", true));
    mKIVPortRecord record = original;
    OpenDialog open(record);
    ASSERT_TRUE(open.Ready());
    const Controls& ui = open.controls;
    Select(ui.baud, "1200");
    TypeInto(ui.rts, "OFF");
    TypeInto(ui.host, "elsewhere");
    TypeInto(ui.id, "NEW");
    Select(ui.linkType, "Type 2 (STX)");
    Click(ui.encrypted);
    Click(ui.enabled);
    Click(ui.buttons, QDialogButtonBox::Cancel);
    EXPECT_EQ(open.dialog.result(), QDialog::Rejected);
    EXPECT_EQ(record.ToBytes(), original.ToBytes());
}

// The modal run answers Accepted once OK has written the record, Rejected
// for Escape.
TEST(ConfigPortDialog, ModalRunAnswersOkOrCancel)
{
    mKIVPortRecord record = Record("COM3", true, mSerialSettings(), kDestination);
    {
        mKIVConfigPortDialog dialog(record);
        const Controls ui(dialog);
        ASSERT_TRUE(ui.Found());
        QTimer::singleShot(0, &dialog, [&] {
            TypeInto(ui.id, "XY");
            Select(ui.linkType, "Type 3 (1.X)");
            Click(ui.buttons, QDialogButtonBox::Ok);
        });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(Printable(record.stream().idText()), "<05><02>XY");
    }
    const auto before = record.ToBytes();
    mKIVConfigPortDialog dialog(record);
    const Controls ui(dialog);
    QTimer::singleShot(0, &dialog, [&] {
        TypeInto(ui.id, "ZZ");
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(record.ToBytes(), before);
}

TEST(ConfigPortDialog, Screenshot)
{
    mKIVPortRecord record = Record("COM3", true, mSerialSettings(19200, 8, 'N', 1, 1, 1, 0, 0),
                                   mStreamSettings("plant-gateway.example.net", 4003, 2048, 0.05,
                                                   "\x05\x0eLINE-7|E|3|%s", 30.0, 0.0, 1, 1, 0));
    mKIVConfigPortDialog dialog(record);
    SaveScreenshot(dialog, "ConfigPortDialog.png");
}

} // namespace
