// The console against the real KIV program: two pseudo-terminals pinned as
// COM1 (enabled, towards a loopback destination) and COM2 (not enabled),
// each through a link in the service's folder so that the test can unplug
// and plug it. The window watches the service as it would on a desktop.
#include "AdminClient.h"
#include "FileVersion.h"
#include "PtyPair.h"
#include "TcpPeer.h"
#include "VersionTexts.h"
#include "WindowDriver.h"
#include "ConsoleSettings.h"
#include "mIniFile.h"
#include "mKIVConfigPortDialog.h"
#include "mKIVHostDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace WindowDriver;
using namespace std::chrono_literals;

namespace {

class ConsoleSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(com1.ok()) << com1.Error();
        ASSERT_TRUE(com2.ok()) << com2.Error();
        // The devices are reached through links in the service's folder, so removing a link
        // unplugs that port and recreating it plugs the port back.
        link1 = kiv.Folder() + "/com1";
        link2 = kiv.Folder() + "/com2";
        fs::create_symlink(com1.SlavePath(), link1);
        fs::create_symlink(com2.SlavePath(), link2);
        // Only COM1 gets serial and stream keys, which is why COM2 is listed as "Not Enabled".
        kiv.WriteIni(Head() + "[Serial Port]\nCOM1=9600,8,N,1,0,0,0,0\n[Remote Stream]\nCOM1=" + Stream("\\05\\02AB") +
                     "\n");
        pid = kiv.Start({"-process"});
        ASSERT_GT(pid, 0);
    }

    void TearDown() override
    {
        // pid is -1 when a test has already seen the service exit, and then there is nothing to
        // signal.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            EXPECT_EQ(kiv.WaitExit(pid), 0) << kiv.Stderr();
        }
    }

    std::string Head() const
    {
        // Mirrors the start of KIV.ini, so the Edit test can compare the whole file after each
        // change.
        return "[KIV]\nServiceName=" + serviceName + "\n[Link]\nPORT=" + std::to_string(linkPort) + "\n[UDP]\nPORT=" +
               std::to_string(udpPort) + "\n[Listen]\nListenBase=0\n[Devices]\nCOM1=" + link1 + "\nCOM2=" + link2 +
               "\n";
    }

    // COM1's destination text with the given (escaped) ID field.
    std::string Stream(const std::string& idField, const char* timeout = "0.050000",
                       const char* switches = "OFF,OFF,OFF") const
    {
        // Uses the number formats that the service writes: six decimals for the time-out and the
        // delay, two for the connect time.
        return "127.0.0.1," + std::to_string(destination.Port()) + ",2048," + timeout + "," + idField +
               ",30.00,0.000000," + switches;
    }

    // Waits until the window shows the service's two ports.
    bool WaitWatching(CKIV_StatusDlg& window)
    {
        // All three conditions must hold, so the window is connected and has received a full port
        // list, with COM1 idle.
        return WaitFor([&] {
            return window.StatusText() == "Active" && window.PortList().RowCount() == 2 &&
                   window.PortList().CellText(0, 1) == "IDLE";
        });
    }

    const std::string serviceName = UniqueServiceName("KIVConsole");
    const std::uint16_t linkPort = UnusedTcpPort();
    const std::uint16_t udpPort = UnusedUdpPort();
    TcpDestination destination;
    PtyPair com1, com2;
    std::string link1, link2;
    KivInstance kiv;
    pid_t pid = -1;
};

TEST_F(ConsoleSystemTest, ShowsTheServiceItsPortsAndTheirActivity)
{
    ConsoleIni ini(linkPort);
    CKIV_StatusDlg window(ini.Path());
    window.show();
    ASSERT_TRUE(WaitWatching(window)) << kiv.Stderr();

    // The host line reads "host : port" for the [Link] port given to ConsoleIni.
    EXPECT_EQ(window.HostText(), QStringLiteral("127.0.0.1 : ") + QString::number(linkPort));
    EXPECT_EQ(window.ServiceVersionText().toStdString(), GetFileVersionText(kiv.Program()));
    EXPECT_EQ(window.OsVersionText().toStdString(), OsVersionText(OsVersionRecord::Current()));
    EXPECT_NE(window.ServiceVersionText(), "0.0.0.0");
    const QString connection = QStringLiteral("127.0.0.1 : ") + QString::number(destination.Port());
    // The columns hold name, state, Tx mark, Rx mark, destination, serial summary, ID, connect
    // time and delay. The ID "AB" is taken out of the stored ID text.
    EXPECT_EQ(Row(window.PortList(), 0),
              QStringList({"COM1", "IDLE", "", "", connection, "9600, 8, N, 1", "AB", "30.00", "0.000"}));
    EXPECT_EQ(Row(window.PortList(), 1), QStringList({"COM2", "Not Enabled", "", "", "", "", "", "", ""}));
    EXPECT_EQ(window.TrayToolTip(), "IDLE");
    // COM2's row is selected so that the screenshot shows a selection.
    window.PortList().topLevelItem(1)->setSelected(true);
    SaveWindow(window, "MainWindow.png");

    // Bytes from the device: the service connects and carries them (Rx).
    ASSERT_TRUE(com1.Send({'h', 'e', 'l', 'l', 'o'}));
    // The service opens the destination only once the device has sent data, so Accept waits for
    // the connection that the bytes trigger.
    TcpPeer peer = destination.Accept(20s);
    ASSERT_TRUE(peer.IsOpen());
    EXPECT_EQ(peer.Receive(5).size(), 5u);
    // Column 3 marks received bytes and column 2 sent bytes, each with "X".
    EXPECT_TRUE(WaitFor([&] { return window.PortList().CellText(0, 3) == "X"; })) << "no Rx mark";
    EXPECT_TRUE(WaitFor([&] { return window.TrayToolTip() == "DOWNLOADING"; }));
    EXPECT_EQ(window.PortList().CellText(0, 1), "DOWNLOADING");
    // Bytes to the device (Tx).
    ASSERT_TRUE(peer.Send(std::string("back")));
    EXPECT_EQ(com1.Receive(4).size(), 4u);
    EXPECT_TRUE(WaitFor([&] { return window.PortList().CellText(0, 2) == "X"; })) << "no Tx mark";
    // The selection is cleared so the activity screenshot shows the marks unobscured.
    window.PortList().clearSelection();
    SaveWindow(window, "MainWindowActivity.png");
    // Quiet again: the marks go.
    EXPECT_TRUE(WaitFor([&] {
        return window.PortList().CellText(0, 2).isEmpty() && window.PortList().CellText(0, 3).isEmpty();
    }));

    // COM2 unplugged and plugged back.
    fs::remove(link2);
    // Removing the link makes the service drop COM2, and the window follows with a single row.
    EXPECT_TRUE(WaitFor([&] { return window.PortList().RowCount() == 1; })) << "unplugged COM2 still listed";
    EXPECT_EQ(window.PortList().CellText(0, 0), "COM1");
    fs::create_symlink(com2.SlavePath(), link2);
    EXPECT_TRUE(WaitFor([&] { return window.PortList().RowCount() == 2; }));
    EXPECT_EQ(window.PortList().CellText(1, 0), "COM2");
}

TEST_F(ConsoleSystemTest, StopEndsTheServiceAndTheWindowKeepsTrying)
{
    ConsoleIni ini(linkPort);
    CKIV_StatusDlg window(ini.Path());
    window.show();
    ASSERT_TRUE(WaitWatching(window)) << kiv.Stderr();
    // The stop button is usable only after unlocking, and it may turn enabled a little later,
    // hence the wait.
    ASSERT_TRUE(Unlock(window));
    auto* stop = window.findChild<QPushButton*>(QStringLiteral("stopButton"));
    ASSERT_TRUE(stop);
    ASSERT_TRUE(WaitFor([&] { return stop->isEnabled(); }));
    SaveWindow(window, "MainWindowUnlocked.png");

    // Answered No: nothing happens.
    {
        // Answers the next message box with No and keeps its title and text for the checks below.
        MessageAnswer no(QMessageBox::No);
        DialogDriver::Click(stop);
        ASSERT_TRUE(no.Seen());
        EXPECT_EQ(no.title, "Please Confirm");
        EXPECT_EQ(no.text, "Shutdown the KIV service on 127.0.0.1 ?");
    }
    // WaitExit with a limit returns no value while the process is still running.
    EXPECT_FALSE(kiv.WaitExit(pid, 1500ms).has_value()) << "the service stopped after No";

    MessageAnswer yes(QMessageBox::Yes);
    DialogDriver::Click(stop);
    ASSERT_TRUE(yes.Seen());
    EXPECT_TRUE(WaitFor([&] { return window.StatusText() == "Not Connected"; }));
    EXPECT_EQ(kiv.WaitExit(pid), 0) << kiv.Stderr();
    // The process is already reaped, so TearDown must not signal it or wait for it again.
    pid = -1;
    EXPECT_EQ(window.PortList().RowCount(), 0);
    EXPECT_EQ(window.TrayToolTip(), "NOT ENABLED");
    EXPECT_EQ(window.ServiceVersionText(), "");
    // ConnectAttempts counts tries to reach the service; three more within the wait show that it
    // keeps retrying.
    const int attempts = window.ConnectAttempts();
    EXPECT_TRUE(WaitFor([&] { return window.ConnectAttempts() >= attempts + 3; })) << "no retries every second";
    EXPECT_FALSE(stop->isEnabled());
}

struct PortControls {
    // Looks up only the controls the Edit cases drive; a missing name leaves a null pointer.
    explicit PortControls(const QDialog& d)
        : baud(DialogDriver::Child<QComboBox>(d, "baudCombo")), timeout(DialogDriver::Child<QLineEdit>(d, "timeoutEdit")),
          id(DialogDriver::Child<QLineEdit>(d, "idEdit")), linkType(DialogDriver::Child<QComboBox>(d, "linkTypeCombo")),
          encrypted(DialogDriver::Child<QCheckBox>(d, "encryptedCheck")),
          buttons(DialogDriver::Child<QDialogButtonBox>(d, "buttonBox"))
    {
    }
    QComboBox* baud;
    QLineEdit *timeout, *id;
    QComboBox* linkType;
    QCheckBox* encrypted;
    QDialogButtonBox* buttons;
};

TEST_F(ConsoleSystemTest, EditReconfiguresThePortInKivIni)
{
    ConsoleIni ini(linkPort);
    CKIV_StatusDlg window(ini.Path());
    window.show();
    ASSERT_TRUE(WaitWatching(window)) << kiv.Stderr();
    ASSERT_TRUE(Unlock(window));

    struct Case {
        const char* what;
        std::function<void(const PortControls&)> drive;
        std::string serial, stream;
        QString shownId;
    };
    // The cases run in order on the same port, each starting from what the one before stored. The
    // speed set in the first case stays, and the encrypted checkbox is toggled on in the first
    // case and off in the second. The digit in the ID text follows COM1.
    const Case cases[] = {
        {"Type 1, encrypted, new speed",
         [](const PortControls& ui) {
             DialogDriver::Select(ui.baud, "38400");
             DialogDriver::TypeInto(ui.id, "XY");
             DialogDriver::Select(ui.linkType, "Type 1 (ENQ)");
             DialogDriver::Click(ui.encrypted);
         },
         "38400,8,N,1,0,0,0,0", Stream("\\05\\09XY|E|1|%s", "0.050000", "OFF,ON,OFF"), "XY"},
        {"Type 2, not encrypted",
         [](const PortControls& ui) {
             DialogDriver::TypeInto(ui.id, "QZ");
             DialogDriver::Select(ui.linkType, "Type 2 (STX)");
             DialogDriver::Click(ui.encrypted);
         },
         "38400,8,N,1,0,0,0,0", Stream("\\02#KIV#=QZ||1|%s\\03"), "QZ"},
        {"Type 3, decimal comma in the time-out",
         [](const PortControls& ui) {
             DialogDriver::TypeInto(ui.id, "A,B");
             DialogDriver::Select(ui.linkType, "Type 3 (1.X)");
             DialogDriver::TypeInto(ui.timeout, "0,25");
         },
         "38400,8,N,1,0,0,0,0", Stream("\\05\\03A.B", "0.250000"), "A.B"},
    };
    // Only the first dialog opened from the window is saved as a screenshot.
    bool screenshot = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mListCtrl& list = window.PortList();
        // Row 0 is COM1. The single click selects it, and the double click opens the modal dialog.
        const QPoint row = list.visualItemRect(list.topLevelItem(0)).center();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, row);
        // The answer is installed before the double click because the dialog runs its own event
        // loop; the handler drives it and presses OK from inside that loop.
        ModalAnswer<mKIVConfigPortDialog> dialog([&](mKIVConfigPortDialog& d) {
            if (screenshot) {
                SaveWindow(d, "ConfigPortDialogFromWindow.png");
                screenshot = false;
            }
            const PortControls ui(d);
            c.drive(ui);
            DialogDriver::Click(ui.buttons, QDialogButtonBox::Ok);
        });
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, row);
        ASSERT_TRUE(dialog.Seen());

        // The service writes KIV.ini after handling the request, so the file is polled until the
        // stream key matches.
        EXPECT_TRUE(WaitFor([&] {
            const mIniFile file(kiv.IniPath());
            std::string stream;
            return file.GetWholeString("Remote Stream", "COM1", stream) && stream == c.stream;
        })) << ReadWholeFile(kiv.IniPath());
        // Only the two COM1 values change, and the key order and every other line stay as Head
        // wrote them.
        EXPECT_EQ(ReadWholeFile(kiv.IniPath()),
                  Head() + "[Serial Port]\nCOM1=" + c.serial + "\n[Remote Stream]\nCOM1=" + c.stream + "\n");
        // The ID column changes only after the next status reply, which shows what the service now
        // holds.
        EXPECT_TRUE(WaitFor([&] { return list.CellText(0, 6) == c.shownId; })) << list.CellText(0, 6).toStdString();
    }
}

TEST_F(ConsoleSystemTest, HostCommandWatchesAnotherServiceAndMaySaveIt)
{
    // Both runs point the window at the real service through the Host dialog. Only the run with
    // Set As Default may change the settings file.
    for (const bool asDefault : {false, true}) {
        SCOPED_TRACE(asDefault ? "Set As Default" : "not as default");
        // A port where nothing listens, so the window starts out not connected.
        const std::uint16_t nothing = UnusedTcpPort();
        ConsoleIni ini(nothing);
        const std::string before = ReadWholeFile(ini.Path());
        CKIV_StatusDlg window(ini.Path());
        window.show();
        ASSERT_TRUE(Unlock(window));
        // At least one failed attempt is awaited, so that the later connection is due to the Host
        // dialog.
        ASSERT_TRUE(WaitFor([&] { return window.ConnectAttempts() >= 1; }));
        EXPECT_EQ(window.StatusText(), "Not Connected");

        ModalAnswer<mKIVHostDialog> host([&](mKIVHostDialog& d) {
            if (asDefault)
                SaveWindow(d, "HostDialogFromWindow.png");
            DialogDriver::TypeInto(DialogDriver::Child<QLineEdit>(d, "hostEdit"), QStringLiteral("127.0.0.1"));
            DialogDriver::TypeInto(DialogDriver::Child<QLineEdit>(d, "portEdit"), QString::number(linkPort));
            if (asDefault)
                DialogDriver::Click(DialogDriver::Child<QCheckBox>(d, "setAsDefaultCheck"));
            DialogDriver::Click(DialogDriver::Child<QDialogButtonBox>(d, "buttonBox"), QDialogButtonBox::Ok);
        });
        DialogDriver::Click(window.findChild<QPushButton*>(QStringLiteral("hostButton")));
        ASSERT_TRUE(host.Seen());
        EXPECT_EQ(window.HostText(), QStringLiteral("127.0.0.1 : ") + QString::number(linkPort));
        EXPECT_TRUE(WaitWatching(window));

        std::string savedHost;
        std::int32_t savedPort = 0;
        ConsoleSettings::ReadLink(ini.Path(), savedHost, savedPort);
        if (asDefault) {
            EXPECT_EQ(savedHost, "127.0.0.1");
            EXPECT_EQ(savedPort, linkPort);
        } else {
            EXPECT_EQ(ReadWholeFile(ini.Path()), before);
            // Without Set As Default, the file keeps the unused port it was created with.
            EXPECT_EQ(savedPort, nothing);
        }
    }
}

#ifdef KIV_STATUS_PROGRAM
// The program itself, with its settings file named on the command line.
TEST_F(ConsoleSystemTest, ProgramWatchesTheServiceOfItsSettingsFile)
{
    ConsoleIni ini(linkPort, false);
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    console.setProcessEnvironment(env);
    console.start(QStringLiteral(KIV_STATUS_PROGRAM), {QString::fromStdString(ini.Path())});
    ASSERT_TRUE(console.waitForStarted(10000));
    // Nothing else connects to this service.
    EXPECT_TRUE(WaitFor([&] { return OpenConnectionsTo(linkPort) == 1; })) << "the console did not connect";
    EXPECT_EQ(console.state(), QProcess::Running);
    // The program has no other way to end here, so it is killed and reaped.
    console.kill();
    console.waitForFinished(10000);
}
#endif

} // namespace
