// The status window on its own: status replies handed to it by hand, the
// connection attempts to a port where nothing listens, the administration
// lock and the window's closing.
#include "TcpPeer.h"
#include "WindowDriver.h"

#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

using namespace WindowDriver;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A window watching a loopback port where nothing listens.
class StatusWindowTest : public ::testing::Test {
protected:
    // Showing the window and waiting until it is exposed comes first, because the visibility
    // checks and the viewport widths used by the tests only hold for a window on screen.
    void SetUp() override
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Replies go straight to HandleReply with no socket in between, so each test controls exactly
    // which bytes the window sees.
    void Receive(const Bytes& bytes) { window.HandleReply(bytes); }

    // Joins each row's cells with '|' so whole rows compare as one string; a row of nine columns
    // gives eight separators, as in "COM4|Not Open|||||||".
    QStringList Rows() const
    {
        QStringList rows;
        for (int r = 0; r < window.PortList().RowCount(); ++r)
            rows << Row(window.PortList(), r).join(QLatin1Char('|'));
        return rows;
    }

    // Matches the tray menu entry by its exact text, mnemonic '&' included; when nothing matches
    // it records a non-fatal failure and returns nullptr.
    QAction* MenuAction(const char* text)
    {
        for (QAction* action : window.TrayMenu().actions())
            if (action->text() == QLatin1String(text))
                return action;
        ADD_FAILURE() << "no menu entry " << text;
        return nullptr;
    }

    // Members are built in declaration order, so the settings file exists before the window reads
    // its path; an unused port makes every connection attempt fail.
    ConsoleIni ini{UnusedTcpPort()};
    CKIV_StatusDlg window{ini.Path()};
};

// The four captions must be visible, not merely present, which is why SetUp shows the window;
// there must also be nine headers that cannot be clicked, and an icon for every tray state below
// kTrayStateCount.
TEST_F(StatusWindowTest, StartsWithTheWindowsTexts)
{
    EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("KIV Status ")));
    for (const char* label : {"KIV Version:", "OS Version:", "Host:", "Status:"}) {
        bool found = false;
        for (const QLabel* l : window.findChildren<QLabel*>())
            found = found || (l->text() == QLatin1String(label) && l->isVisible());
        EXPECT_TRUE(found) << label;
    }
    QStringList headers;
    for (int c = 0; c < window.PortList().ColumnCount(); ++c)
        headers << window.PortList().headerItem()->text(c);
    EXPECT_EQ(headers, QStringList({"Port", "Status", "Tx", "Rx", "Connection", "Settings", "Id", "Connect", "Delay"}));
    EXPECT_FALSE(window.PortList().header()->sectionsClickable());
    QStringList menu;
    for (const QAction* action : window.TrayMenu().actions())
        menu << action->text();
    EXPECT_EQ(menu, QStringList({"&Open KIV Display", "&Administer KIV Settings", "&Exit"}));
    EXPECT_EQ(window.TrayToolTip(), "NOT ENABLED");
    for (int state = 0; state < CKIV_StatusDlg::kTrayStateCount; ++state)
        EXPECT_FALSE(CKIV_StatusDlg::TrayStateIcon(state).pixmap(16, 16).isNull()) << "icon of state " << state;
    EXPECT_FALSE(window.windowIcon().pixmap(32, 32).isNull());
}

TEST_F(StatusWindowTest, ColumnsShareTheWidthByTheirFractions)
{
    // The first eight columns each take their fraction of the viewport, truncated; the fractions
    // add up to 0.93, so with a 1000-pixel viewport they use 930 pixels and the ninth keeps at
    // least 69.
    const int w = window.PortList().viewport()->width();
    const double fractions[] = {0.08, 0.15, 0.05, 0.05, 0.21, 0.15, 0.15, 0.09};
    int used = 0;
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(window.PortList().columnWidth(c), static_cast<int>(fractions[c] * w)) << "column " << c;
        used += window.PortList().columnWidth(c);
    }
    EXPECT_GE(window.PortList().columnWidth(8), w - used - 1);
    // A wider window widens every column.
    const int before = window.PortList().columnWidth(4);
    // Column widths follow the resize only once the layout events have run, hence the wait before
    // comparing.
    window.resize(window.width() + 300, window.height());
    ASSERT_TRUE(WaitFor([&] { return window.PortList().columnWidth(4) > before; }));
    EXPECT_EQ(window.PortList().columnWidth(4), static_cast<int>(0.21 * window.PortList().viewport()->width()));
}

TEST_F(StatusWindowTest, TriesToConnectEverySecondWithoutMessages)
{
    QElapsedTimer clock;
    clock.start();
    // Three attempts a second apart cover at least two intervals; the 1800 ms bound leaves slack,
    // and no modal widget may appear for the failures.
    ASSERT_TRUE(WaitFor([&] { return window.ConnectAttempts() >= 3; }));
    EXPECT_GE(clock.elapsed(), 1800) << "attempts come a second apart";
    EXPECT_EQ(window.StatusText(), "Not Connected");
    EXPECT_EQ(window.TrayToolTip(), "NOT ENABLED");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(StatusWindowTest, ReplyWithoutPortsEmptiesTheListAndShowsIdle)
{
    // COM1 is enabled and open with state 1, which gives tray state 1 and the tip "DOWNLOADING";
    // an empty reply then brings both back to 0 and "IDLE".
    Receive(Reply({Port("COM1", true, true, 1), Port("COM2", true, true)}));
    ASSERT_EQ(window.PortList().RowCount(), 2);
    EXPECT_EQ(window.TrayToolTip(), "DOWNLOADING");
    EXPECT_EQ(window.TrayState(), 1);
    Receive(Reply({}));
    EXPECT_EQ(window.PortList().RowCount(), 0);
    EXPECT_EQ(window.TrayState(), 0);
    EXPECT_EQ(window.TrayToolTip(), "IDLE");
}

TEST_F(StatusWindowTest, RepliesOfWrongLengthsChangeNothing)
{
    // Tray state 2 comes from COM1 alone, because COM4 is closed; every malformed case below must
    // leave these rows, this tray state and the upgrade flag as they are.
    const Bytes good = Reply({Port("COM1", true, true, 2), Port("COM4", false, false)});
    Receive(good);
    const QStringList rows = Rows();
    ASSERT_EQ(rows.size(), 2);
    // Versions, OS text and port differ from the good reply, so any malformed case that was
    // accepted would show up in the rows.
    const Bytes other = Reply({Port("COM7", true, true, 0)}, 0x00090009, 0x00090009, "Other");
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Each case is a whole reply off by one byte, two replies joined, or a reply whose type byte
    // is 0x02 instead of 0x01; 156 bytes is one short of a reply without records.
    const Case cases[] = {
        {"type byte alone", Bytes{0x01}},
        {"header cut short", Bytes(other.begin(), other.begin() + 156)},
        {"one byte too many", [&] { Bytes b = Reply({}); b.push_back(0); return b; }()},
        {"record cut short", Bytes(other.begin(), other.end() - 1)},
        {"a byte beyond a record", [&] { Bytes b = other; b.push_back(0); return b; }()},
        {"two replies joined", [&] { Bytes b = other; b.insert(b.end(), other.begin(), other.end()); return b; }()},
        {"another type", [&] { Bytes b = other; b[0] = 0x02; return b; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receive(c.bytes);
        EXPECT_EQ(Rows(), rows);
        EXPECT_EQ(window.TrayState(), 2);
        EXPECT_FALSE(window.UpgradeAcknowledged());
    }
}

TEST_F(StatusWindowTest, VersionsComeFromTheFirstReplyOfAConnection)
{
    Receive(Reply({}, 0x00010002, 0x00030004, "First OS"));
    EXPECT_EQ(window.ServiceVersionText(), "1.2.3.4");
    EXPECT_EQ(window.OsVersionText(), "First OS");
    // A second reply on the same connection, even followed by a tick, keeps the first reply's
    // versions.
    Receive(Reply({}, 0x00050006, 0x00070008, "Second OS"));
    window.Poll();
    EXPECT_EQ(window.ServiceVersionText(), "1.2.3.4");
    EXPECT_EQ(window.OsVersionText(), "First OS");

    // After a disconnect the labels empty only at the next tick, and the next reply is again the
    // first of a connection.
    window.HandleDisconnect(0);
    window.Poll();
    EXPECT_EQ(window.ServiceVersionText(), "");
    EXPECT_EQ(window.OsVersionText(), "");
    Receive(Reply({}, 0x00050006, 0x00070008, "Second OS"));
    EXPECT_EQ(window.ServiceVersionText(), "5.6.7.8");
    EXPECT_EQ(window.OsVersionText(), "Second OS");
}

TEST_F(StatusWindowTest, CellsOfEachKindOfPort)
{
    // Arguments of Port are name, enabled, open, state, received and sent; this port is enabled
    // and open, so all its cells are filled.
    mKIVPortRecord open = Port("COM3", true, true, 1, 10, 20);
    open.SetSerial(mSerialSettings::Parse("19200,7,E,2,0,0,0,0"));
    open.SetStream(mStreamSettings::Parse("10.1.2.3,4001,2048,0.05,\\05\\04AB,12.5,0.25,OFF,OFF,OFF"));
    Receive(Reply({open, Port("COM1", false, true, 2), Port("COM2", true, false, 2), Port("COM9", true, true, 7)}));
    // Serial settings show as speed, bits, parity and stop bits; the stream shows host and port
    // around " : ", Connect with two decimals and Delay with three.
    EXPECT_EQ(Row(window.PortList(), 0),
              QStringList({"COM3", "DOWNLOADING", "", "", "10.1.2.3 : 4001", "19200, 7, E, 2", "AB", "12.50", "0.250"}));
    // A disabled port reads "Not Enabled" even when open, an enabled but closed one reads "Not
    // Open", and neither fills the other cells.
    EXPECT_EQ(Row(window.PortList(), 1), QStringList({"COM1", "Not Enabled", "", "", "", "", "", "", ""}));
    EXPECT_EQ(Row(window.PortList(), 2), QStringList({"COM2", "Not Open", "", "", "", "", "", "", ""}));
    // A state without a name shows as its number.
    EXPECT_EQ(window.PortList().CellText(3, 1), "7");
    // Neither the closed port's state 2 nor the unknown state 7 counts.
    EXPECT_EQ(window.TrayState(), 1);
}

TEST_F(StatusWindowTest, TrayShowsTheHighestStateAmongOpenPorts)
{
    struct Case {
        const char* what;
        std::vector<mKIVPortRecord> ports;
        int tray;
        const char* tip;
    };
    // Each reply is judged on its own: the tray starts at 0 and takes the highest state in 0..3
    // among ports that are both enabled and open. So the negative case gives 0, although the case
    // before it left 3.
    const Case cases[] = {
        {"idle ports", {Port("COM1", true, true, 0), Port("COM2", true, true, 0)}, 0, "IDLE"},
        {"one connecting", {Port("COM1", true, true, 0), Port("COM2", true, true, 2), Port("COM3", true, true, 1)}, 2,
         "ATTEMPT CONNECT"},
        {"only closed ports busy", {Port("COM1", true, false, 2), Port("COM2", false, true, 1)}, 0, "IDLE"},
        {"not enabled state", {Port("COM1", true, true, 3)}, 3, "NOT ENABLED"},
        // A state outside 0..3 leaves the tray as it was.
        {"unknown state", {Port("COM1", true, true, 3), Port("COM2", true, true, 9)}, 3, "NOT ENABLED"},
        {"negative state", {Port("COM1", true, true, -1)}, 0, "IDLE"},
        {"connected", {Port("COM1", true, true, 1)}, 1, "DOWNLOADING"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receive(Reply(c.ports));
        EXPECT_EQ(window.TrayState(), c.tray);
        EXPECT_EQ(window.TrayToolTip(), c.tip);
    }
}

TEST_F(StatusWindowTest, ActivityMarksCompareWithTheFirstRecordOfTheSameName)
{
    // The first reply has nothing to compare with.
    Receive(Reply({Port("COM1", true, true, 0, 100, 100), Port("COM1", true, true, 0, 500, 500),
                   Port("COM2", true, true, 0, 7, 7)}));
    // The same name may appear twice; with no earlier reply there is nothing to compare, so no
    // marks appear.
    EXPECT_EQ(Column(window.PortList(), 2), QStringList({"", "", ""}));
    EXPECT_EQ(Column(window.PortList(), 3), QStringList({"", "", ""}));

    // Both COM1 rows compare with the first COM1 (100, 100); COM5 is new.
    Receive(Reply({Port("COM1", true, true, 0, 100, 101), Port("COM1", true, true, 0, 101, 100),
                   Port("COM2", true, true, 0, 8, 7), Port("COM5", true, true, 0, 9, 9)}));
    // Row 0 (100, 101) against the first COM1 (100, 100) sent one more byte, which marks Tx; row 1
    // (101, 100) and COM2 (8 against 7) received more, which marks Rx.
    EXPECT_EQ(Column(window.PortList(), 2), QStringList({"X", "", "", ""})); // Tx: bytes written
    EXPECT_EQ(Column(window.PortList(), 3), QStringList({"", "X", "X", ""})); // Rx: bytes received

    // Counters compare unsigned; a port that stops counting loses its marks.
    Receive(Reply({Port("COM1", true, true, 0, 100, 0x80000000u), Port("COM1", true, true, 0, 100, 101),
                   Port("COM2", true, true, 0, 8, 7), Port("COM5", true, true, 0, 9, 9)}));
    // Now the first COM1 of the previous reply, (100, 101), is the base: 0x80000000 is above 101
    // only when compared unsigned, so Tx stays marked, while counters that did not move lose their
    // marks.
    EXPECT_EQ(Column(window.PortList(), 2), QStringList({"X", "", "", ""}));
    EXPECT_EQ(Column(window.PortList(), 3), QStringList({"", "", "", ""}));

    // After a reset nothing is compared again.
    window.HandleDisconnect(0);
    // The disconnect forgets the previous records, so even large counters show no marks.
    Receive(Reply({Port("COM1", true, true, 0, 900, 900)}));
    EXPECT_EQ(Row(window.PortList(), 0)[2], "");
    EXPECT_EQ(Row(window.PortList(), 0)[3], "");
}

TEST_F(StatusWindowTest, FewerRecordsRemoveRowsFromTheEnd)
{
    Receive(Reply({Port("COM1", true, false), Port("COM2", true, false), Port("COM3", true, false),
                   Port("COM4", true, false)}));
    ASSERT_EQ(window.PortList().RowCount(), 4);
    // Rows are rewritten in place from the top and the surplus is removed from the end; the next
    // reply adds a row again.
    Receive(Reply({Port("COM4", true, false), Port("COM2", false, false)}));
    EXPECT_EQ(Rows(), QStringList({"COM4|Not Open|||||||", "COM2|Not Enabled|||||||"}));
    Receive(Reply({Port("COM6", true, false), Port("COM2", false, false), Port("COM8", false, false)}));
    EXPECT_EQ(Column(window.PortList(), 0), QStringList({"COM6", "COM2", "COM8"}));
}

TEST_F(StatusWindowTest, UpgradeAcknowledgementIsNoted)
{
    // Only a lone 0x03 byte counts as the acknowledgement; other single bytes and longer messages
    // that contain 0x03 do not.
    Receive(Bytes{0x05});
    Receive(Bytes{0x04, 0x03});
    EXPECT_FALSE(window.UpgradeAcknowledged());
    Receive(Bytes{0x03});
    EXPECT_TRUE(window.UpgradeAcknowledged());
}

// ---------------------------------------------------------------- lock

TEST_F(StatusWindowTest, LockedWindowHidesHostAndStopAndIgnoresEdit)
{
    Receive(Reply({Port("COM1", true, true)}));
    auto* hostButton = window.findChild<QPushButton*>(QStringLiteral("hostButton"));
    auto* stopButton = window.findChild<QPushButton*>(QStringLiteral("stopButton"));
    auto* hostLabel = window.findChild<QLabel*>(QStringLiteral("hostLabel"));
    ASSERT_TRUE(hostButton && stopButton && hostLabel);
    // While locked, the host shows as a plain label, and the host and stop buttons stay hidden.
    EXPECT_FALSE(hostButton->isVisible());
    EXPECT_FALSE(stopButton->isVisible());
    EXPECT_TRUE(hostLabel->isVisible());

    // Neither a double-click on the row nor Enter opens anything.
    mListCtrl& list = window.PortList();
    {
        // Rejects any dialog that opens while in scope, so one opened by mistake cannot block the
        // test; its Seen flag reports whether one did.
        ModalAnswer<QDialog> stray([](QDialog& dialog) { dialog.reject(); });
        const QPoint row = list.visualItemRect(list.topLevelItem(0)).center();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, row);
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, row);
        QTest::keyClick(&list, Qt::Key_Return);
        QTest::keyClick(&window, Qt::Key_Enter, Qt::KeypadModifier);
        QTest::qWait(200);
        EXPECT_FALSE(stray.Seen());
        // The single click still selects the row, so it is the lock, not an empty selection, that
        // keeps Enter from opening anything.
        EXPECT_EQ(list.FirstSelectedRow(), 0);
    }

    ASSERT_TRUE(Unlock(window));
    EXPECT_TRUE(hostButton->isVisible());
    EXPECT_TRUE(stopButton->isVisible());
    EXPECT_FALSE(hostLabel->isVisible());
    // Unlocking swaps the label for the buttons, but Stop stays disabled because the window has no
    // connection.
    EXPECT_FALSE(stopButton->isEnabled()) << "Stop needs a connection";

    // Unlocked, Enter opens the Configure Port dialog of the selected row.
    ModalAnswer<QDialog> configure([](QDialog& dialog) { dialog.reject(); });
    // The dialog's modal loop runs inside keyClick, and the answer's timer rejects it there, so
    // Seen is already set once keyClick returns.
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_TRUE(configure.Seen());
}

TEST_F(StatusWindowTest, ClosingHidesOrMinimisesAndLocks)
{
    struct Case {
        const char* what;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"close box", [this] { window.close(); }},
        {"Escape", [this] { QTest::keyClick(&window, Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every pass unlocks first, because each way of closing locks again.
        ASSERT_TRUE(Unlock(window));
        c.close();
        EXPECT_FALSE(window.IsUnlocked());
        // The offscreen desktop has no notification area: the window is
        // minimised instead of hidden, so that it can be found again.
        ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
        EXPECT_TRUE(window.isMinimized());
        EXPECT_TRUE(window.isVisible());

        // Reopening from the tray menu restores the window but keeps it locked.
        MenuAction("&Open KIV Display")->trigger();
        EXPECT_FALSE(window.isMinimized());
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.IsUnlocked());
    }
}

TEST_F(StatusWindowTest, ExitRemovesTheIconAndAsksForTheEnd)
{
    QSignalSpy exit(&window, &CKIV_StatusDlg::exitRequested);
    // Exit emits exitRequested once; only after it does a close really hide the window instead of
    // minimising it.
    MenuAction("&Exit")->trigger();
    EXPECT_EQ(exit.count(), 1);
    window.close();
    EXPECT_FALSE(window.isVisible()) << "after Exit the window may close";
}

TEST_F(StatusWindowTest, WrongOrCancelledPasswordIsRefused)
{
    struct Case {
        const char* what;
        std::function<void(mKIVPasswordDialog&)> answer;
    };
    // The password differs from the stored one only in letter case, so matching is case-sensitive;
    // an empty entry and a cancel are refused in the same way.
    const Case cases[] = {
        {"wrong letter case", [](mKIVPasswordDialog& d) { EnterPassword(d, QStringLiteral("open sesame 7")); }},
        {"empty", [](mKIVPasswordDialog& d) { EnterPassword(d, QString()); }},
        {"cancelled", [](mKIVPasswordDialog& d) { d.reject(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModalAnswer<mKIVPasswordDialog> password(c.answer);
        // Set up before the trigger so that the refusal box shown after the password dialog is
        // answered with OK and its title and text are kept.
        MessageAnswer refusal(QMessageBox::Ok);
        MenuAction("&Administer KIV Settings")->trigger();
        EXPECT_TRUE(password.Seen());
        ASSERT_TRUE(refusal.Seen());
        EXPECT_EQ(refusal.text, "Invalid password entered.");
        EXPECT_EQ(refusal.title, "KIV_Status");
        EXPECT_FALSE(window.IsUnlocked());
    }
}

TEST(StatusWindowWithoutPassword, AdministerSaysHowToSetOne)
{
    // A settings file without a password hash makes Administer explain, naming that file, how to
    // set one, and leaves the window locked.
    ConsoleIni ini(UnusedTcpPort(), false);
    CKIV_StatusDlg window(ini.Path());
    MessageAnswer message(QMessageBox::Ok);
    window.AdministerCommand();
    ASSERT_TRUE(message.Seen());
    EXPECT_TRUE(message.text.contains(QString::fromStdString("kivctl set-password " + ini.Path())))
        << message.text.toStdString();
    EXPECT_EQ(message.title, "KIV_Status");
    EXPECT_FALSE(window.IsUnlocked());
}

} // namespace

namespace {

// The window stays readable with a large font: rows and labels grow with it.
TEST(StatusWindowLargeFont, Screenshot)
{
    ConsoleIni ini(UnusedTcpPort());
    const QFont standard = QApplication::font();
    QFont font = standard;
    font.setPointSize(16);
    QApplication::setFont(font);
    // Restores the application font when the test ends, also when an ASSERT returns early, so
    // later tests keep the standard font.
    struct Restore {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{standard};
    // The window is made after the font change so that it is built with the larger font.
    CKIV_StatusDlg window(ini.Path());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Without a fixture, the same direct hand-over of replies is repeated here.
    const auto Receive = [&window](const Bytes& bytes) { window.HandleReply(bytes); };
    mKIVPortRecord open = Port("COM3", true, true, 2, 10, 20);
    open.SetSerial(mSerialSettings::Parse("115200,8,N,1,0,0,0,0"));
    open.SetStream(mStreamSettings::Parse("server.example.net,4001,2048,0.05,\\05\\07GATE-12,5.0,0.01,OFF,OFF,OFF"));
    Receive(Reply({open, Port("COM4", false, false)}, 0x00010000, 0x00000007, "Debian GNU/Linux 12 (bookworm)"));
    // A tick after the reply lets the labels and the row cells settle before the waits below.
    window.Poll();
    // State 2 on an enabled, open port reads "ATTEMPT CONNECT".
    ASSERT_TRUE(WaitFor([&] { return window.PortList().CellText(0, 1) == "ATTEMPT CONNECT"; }));
    EXPECT_TRUE(WaitFor([&] {
        return window.PortList().columnWidth(0) == static_cast<int>(0.08 * window.PortList().viewport()->width());
    })) << window.PortList().columnWidth(0) << " of " << window.PortList().viewport()->width();
    const QRect row = window.PortList().visualItemRect(window.PortList().topLevelItem(0));
    // The row must be six pixels taller than one line of the list's font.
    EXPECT_EQ(row.height(), QFontMetrics(window.PortList().font()).height() + 6);
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (label->isVisible()) {
            // Every visible label must be at least one line of the larger font tall.
            EXPECT_GE(label->height(), QFontMetrics(font).height()) << label->objectName().toStdString();
        }
    }
    SaveWindow(window, "MainWindowLargeFont.png");
}

} // namespace
