// The Configure Port dialog against the real KIV program: the port's record
// comes from a status reply, the dialog is driven through its widgets for
// each link type, its record goes back in a configure request, and KIV.ini
// and the next status reply hold exactly what the dialog composed.
#include "AdminClient.h"
#include "AdminMessage.h"
#include "DialogDriver.h"
#include "KivInstance.h"
#include "PtyPair.h"
#include "TcpPeer.h"
#include "mIniFile.h"
#include "mKIVConfigPortDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

using namespace DialogDriver;
using namespace std::chrono_literals;

namespace {

// A KIV copy with free Link and UDP ports, no listening ports of its
// workers, and one pseudo-terminal pinned as COM3, enabled towards a
// loopback port where nothing listens (it never connects: no data comes
// from the terminal and AutoConnect is off).
class ConfigPortRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok()) << pty.Error();
        kiv.WriteIni(Head() + "[Serial Port]\nCOM3=9600,8,N,1,0,0,0,0\n[Remote Stream]\nCOM3=" + Destination("") +
                     "\n");
        pid = kiv.Start({"-process"});
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!client.IsOpen() && std::chrono::steady_clock::now() < deadline) {
            client = AdminClient::Connect(linkPort, "127.0.0.1", 1s);
            if (!client.IsOpen())
                std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(client.IsOpen()) << kiv.Stderr();
    }

    void TearDown() override
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            EXPECT_EQ(kiv.WaitExit(pid), 0) << kiv.Stderr();
        }
    }

    std::string Head() const
    {
        return "[KIV]\nServiceName=" + serviceName + "\n[Link]\nPORT=" + std::to_string(linkPort) + "\n[UDP]\nPORT=" +
               std::to_string(udpPort) + "\n[Listen]\nListenBase=0\n[Devices]\nCOM3=" + pty.SlavePath() + "\n";
    }

    // The destination text with the given (escaped) ID field and switches.
    std::string Destination(const std::string& idField, const char* timeout = "0.050000",
                            const char* switches = "OFF,OFF,OFF") const
    {
        return "127.0.0.1," + std::to_string(destinationPort) + ",2048," + timeout + "," + idField +
               ",30.00,0.000000," + switches;
    }

    // Polls until the service lists COM3; its record and row. (The service
    // may list ports of this machine too.)
    mKIVPortRecord CurrentRecord(std::uint8_t* row = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::size_t last = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto reply = client.Status();
            if (!reply)
                break;
            last = reply->size();
            AdminMessage::StatusReply parsed;
            if (AdminMessage::ParseStatusReply(*reply, parsed))
                for (std::size_t i = 0; i < parsed.ports.size(); ++i)
                    if (parsed.ports[i].name() == "COM3") {
                        if (row)
                            *row = static_cast<std::uint8_t>(i);
                        return parsed.ports[i];
                    }
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the service did not list COM3; last reply " << last << " bytes\n" << kiv.Stderr();
        return {};
    }

    const std::string serviceName = UniqueServiceName("KIVConsoleDialog");
    const std::uint16_t linkPort = UnusedTcpPort();
    const std::uint16_t udpPort = UnusedUdpPort();
    const std::uint16_t destinationPort = UnusedTcpPort();
    PtyPair pty;
    KivInstance kiv;
    pid_t pid = -1;
    AdminClient client;
};

struct Controls {
    explicit Controls(const QDialog& d)
        : baud(Child<QComboBox>(d, "baudCombo")), dtr(Child<QComboBox>(d, "dtrCombo")),
          timeout(Child<QLineEdit>(d, "timeoutEdit")), id(Child<QLineEdit>(d, "idEdit")),
          linkType(Child<QComboBox>(d, "linkTypeCombo")), encrypted(Child<QCheckBox>(d, "encryptedCheck")),
          enabled(Child<QCheckBox>(d, "enabledCheck")), buttons(Child<QDialogButtonBox>(d, "buttonBox"))
    {
    }
    bool Found() const { return baud && dtr && timeout && id && linkType && encrypted && enabled && buttons; }

    QComboBox *baud, *dtr;
    QLineEdit *timeout, *id;
    QComboBox* linkType;
    QCheckBox *encrypted, *enabled;
    QDialogButtonBox* buttons;
};

TEST_F(ConfigPortRoundTrip, EachLinkTypeReachesKivIniAndTheStatusReply)
{
    struct Case {
        const char* what;
        std::function<void(const Controls&)> drive;
        std::string serial;   // [Serial Port] COM3, empty when the key must be gone
        std::string stream;   // [Remote Stream] COM3
        int enabled;
    };
    const Case cases[] = {
        {"Type 1, encrypted, new speed",
         [](const Controls& ui) {
             Select(ui.baud, "38400");
             TypeInto(ui.id, "XY");
             Select(ui.linkType, "Type 1 (ENQ)");
             Click(ui.encrypted);
         },
         "38400,8,N,1,0,0,0,0", Destination("\\05\\09XY|E|3|%s", "0.050000", "OFF,ON,OFF"), 1},
        {"Type 2, not encrypted, DTR on",
         [](const Controls& ui) {
             TypeInto(ui.dtr, "ON");
             Select(ui.linkType, "Type 2 (STX)");
             Click(ui.encrypted);
         },
         "38400,8,N,1,0,1,0,0", Destination("\\02#KIV#=XY||3|%s\\03"), 1},
        {"Type 3, decimal comma in the time-out",
         [](const Controls& ui) {
             TypeInto(ui.id, "A,B");
             Select(ui.linkType, "Type 3 (1.X)");
             TypeInto(ui.timeout, "0,25");
         },
         "38400,8,N,1,0,1,0,0", Destination("\\05\\03A.B", "0.250000"), 1},
        // Disabling deletes the serial key and leaves the destination.
        {"disabled", [](const Controls& ui) { Click(ui.enabled); }, "", Destination("\\05\\03A.B", "0.250000"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint8_t row = 0;
        mKIVPortRecord record = CurrentRecord(&row);
        ASSERT_EQ(record.name(), "COM3");
        {
            mKIVConfigPortDialog dialog(record);
            const Controls ui(dialog);
            ASSERT_TRUE(ui.Found());
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            c.drive(ui);
            Click(ui.buttons, QDialogButtonBox::Ok);
            ASSERT_EQ(dialog.result(), QDialog::Accepted);
        }
        ASSERT_TRUE(client.SendAlone(AdminMessage::BuildConfigureRequest(row, record)));

        // The reply comes after the request was handled, so KIV.ini is written.
        const mKIVPortRecord now = CurrentRecord();
        EXPECT_EQ(now.enabled(), c.enabled);
        EXPECT_EQ(now.stream().Format(), c.stream);
        if (c.enabled) {
            EXPECT_EQ(now.serial().Format(), c.serial);
        }

        const mIniFile ini(kiv.IniPath());
        std::string serial, stream;
        EXPECT_EQ(ini.GetWholeString("Serial Port", "COM3", serial), !c.serial.empty());
        EXPECT_EQ(serial, c.serial);
        EXPECT_TRUE(ini.GetWholeString("Remote Stream", "COM3", stream));
        EXPECT_EQ(stream, c.stream);
        if (c.enabled) {
            EXPECT_EQ(ReadWholeFile(kiv.IniPath()),
                      Head() + "[Serial Port]\nCOM3=" + c.serial + "\n[Remote Stream]\nCOM3=" + c.stream + "\n");
        }
    }
}

} // namespace
