// "Select Host To Monitor" driven through its widgets: what it starts with,
// what OK reads from the boxes, and Cancel.
#include "DialogDriver.h"
#include "mKIVHostDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <climits>

using namespace DialogDriver;

namespace {

// Each control is looked up by object name. A missing one is already reported by Child, and Found
// lets a test stop before using a null pointer.
struct HostControls {
    explicit HostControls(const QDialog& d)
        : host(Child<QLineEdit>(d, "hostEdit")), port(Child<QLineEdit>(d, "portEdit")),
          setAsDefault(Child<QCheckBox>(d, "setAsDefaultCheck")), buttons(Child<QDialogButtonBox>(d, "buttonBox"))
    {
    }
    bool Found() const { return host && port && setAsDefault && buttons; }

    QLineEdit *host, *port;
    QCheckBox* setAsDefault;
    QDialogButtonBox* buttons;
};

TEST(HostDialog, StartsWithTheCurrentHostAndPort)
{
    // The constructor's host and port fill the boxes and are also what the getters return until
    // OK.
    mKIVHostDialog dialog(QStringLiteral("kiv-host.example"), 3002);
    const HostControls ui(dialog);
    ASSERT_TRUE(ui.Found());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select Host To Monitor"));
    EXPECT_EQ(ui.host->text(), QStringLiteral("kiv-host.example"));
    EXPECT_EQ(ui.port->text(), QStringLiteral("3002"));
    EXPECT_FALSE(ui.setAsDefault->isChecked());
    // Focus in the host box and OK as the default button let a user type a host and press Enter.
    EXPECT_EQ(dialog.focusWidget(), ui.host);
    EXPECT_TRUE(ui.buttons->button(QDialogButtonBox::Ok)->isDefault());
    // Nothing is read before OK.
    EXPECT_EQ(dialog.serviceHost(), QStringLiteral("kiv-host.example"));
    EXPECT_EQ(dialog.servicePort(), 3002);
    EXPECT_FALSE(dialog.setAsDefault());
}

// OK: the host box's text as it stands (an empty one too) and the port box
// read as a leading decimal integer.
TEST(HostDialog, OkReadsTheBoxes)
{
    struct Case {
        QString host, port;
        int expectedPort;
    };
    // The port box reads like a leading decimal integer: "abc" gives 0, "12ab" gives 12, leading
    // spaces are skipped, a sign is allowed, empty gives 0, and an overflow gives INT_MAX. The
    // host is taken as typed, even empty or longer than its box.
    const Case cases[] = {
        {"10.0.0.7", "4002", 4002},
        {"serial-gw", "abc", 0},
        {"serial-gw", "12ab", 12},
        {"serial-gw", "  42", 42},
        {"serial-gw", "-7", -7},
        {"serial-gw", "", 0},
        {"serial-gw", "99999999999", INT_MAX},
        {"", "3002", 3002},
        {"a-rather-long-host-name-that-scrolls-in-its-box.plant.example.net", "3002", 3002},
    };
    for (const Case& c : cases) {
        // Tags every failure in this iteration with the case's host and port.
        SCOPED_TRACE(c.host.toStdString() + " / " + c.port.toStdString());
        // A fresh dialog per case, so nothing typed in one case reaches the next.
        mKIVHostDialog dialog(QStringLiteral("old-host"), 3002);
        const HostControls ui(dialog);
        ASSERT_TRUE(ui.Found());
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // TypeInto selects all first, so "old-host" and "3002" are replaced rather than added to.
        TypeInto(ui.host, c.host);
        TypeInto(ui.port, c.port);
        Click(ui.buttons, QDialogButtonBox::Ok);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.serviceHost(), c.host);
        EXPECT_EQ(dialog.servicePort(), c.expectedPort);
        // The checkbox was never touched, so OK reports it unchecked.
        EXPECT_FALSE(dialog.setAsDefault());
    }
}

TEST(HostDialog, OkTakesSetAsDefault)
{
    mKIVHostDialog dialog(QStringLiteral("old-host"), 3002);
    const HostControls ui(dialog);
    ASSERT_TRUE(ui.Found());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // One click turns the unchecked box on.
    Click(ui.setAsDefault);
    TypeInto(ui.host, "new-host");
    // Enter in the host box presses the default button, OK.
    QTest::keyClick(ui.host, Qt::Key_Return);
    // Enter in the host box accepts the dialog just as clicking OK does, reading the untouched
    // port box as 3002.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.serviceHost(), QStringLiteral("new-host"));
    EXPECT_EQ(dialog.servicePort(), 3002);
    EXPECT_TRUE(dialog.setAsDefault());
}

// Cancel keeps the values the dialog was given, whatever the boxes hold.
TEST(HostDialog, CancelKeepsTheGivenValues)
{
    mKIVHostDialog dialog(QStringLiteral("old-host"), 3010);
    const HostControls ui(dialog);
    ASSERT_TRUE(ui.Found());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    TypeInto(ui.host, "new-host");
    TypeInto(ui.port, "4000");
    Click(ui.setAsDefault);
    // Every box and the checkbox were changed, yet after Cancel each getter still returns what the
    // constructor was given.
    Click(ui.buttons, QDialogButtonBox::Cancel);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.serviceHost(), QStringLiteral("old-host"));
    EXPECT_EQ(dialog.servicePort(), 3010);
    EXPECT_FALSE(dialog.setAsDefault());
}

TEST(HostDialog, Screenshot)
{
    // A long host name, so the screenshot shows how the box copes with text wider than itself.
    mKIVHostDialog dialog(QStringLiteral("kiv-gateway.plant.example.net"), 3002);
    SaveScreenshot(dialog, "HostDialog.png");
}

} // namespace
