// The window's administration connection with a loopback peer playing the
// service, for what a real KIV does not do on demand: replies in pieces or
// cut short, silence, an upgrade acknowledgement, a close at any moment.
#include "TcpPeer.h"
#include "WindowDriver.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace WindowDriver;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

class StatusWindowSocketTest : public ::testing::Test {
protected:
    // The window's next connection, accepted while its event loop runs.
    TcpPeer AcceptWindow()
    {
        TcpPeer peer;
        WaitFor([&] {
            peer = service.Accept(20ms);
            return peer.IsOpen();
        });
        return peer;
    }

    // Reads the peer's bytes while the window runs; true once `n` status
    // requests (single 0x00 bytes) have come.
    bool WaitRequests(TcpPeer& peer, std::size_t n)
    {
        std::size_t seen = 0;
        return WaitFor([&] {
            for (const std::uint8_t b : peer.ReceiveSome(5ms)) {
                EXPECT_EQ(b, 0x00);
                ++seen;
            }
            return seen >= n;
        });
    }

    static std::vector<mKIVPortRecord> Ports(int n)
    {
        std::vector<mKIVPortRecord> ports;
        for (int i = 0; i < n; ++i)
            ports.push_back(Port("COM" + std::to_string(i + 1), true, true));
        return ports;
    }

    TcpDestination service;
    ConsoleIni ini{service.Port()};
    CKIV_StatusDlg window{ini.Path()};
};

TEST_F(StatusWindowSocketTest, RepliesInPiecesAndOfAnyLength)
{
    TcpPeer peer = AcceptWindow();
    ASSERT_TRUE(peer.IsOpen());
    ASSERT_TRUE(WaitRequests(peer, 1));

    // Three pieces, well apart.
    const Bytes three = Reply(Ports(3));
    const std::size_t cuts[] = {0, 100, 600, three.size()};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(peer.Send(Bytes(three.begin() + static_cast<long>(cuts[i]), three.begin() + static_cast<long>(cuts[i + 1]))));
        QTest::qWait(150);
    }
    EXPECT_TRUE(WaitFor([&] { return window.PortList().RowCount() == 3; }));

    // Far more ports than fit in 2048 bytes.
    ASSERT_TRUE(peer.Send(Reply(Ports(20))));
    EXPECT_TRUE(WaitFor([&] { return window.PortList().RowCount() == 20; }));
    EXPECT_EQ(window.PortList().CellText(19, 0), "COM20");

    // A reply that never becomes whole is dropped; the next one counts.
    const Bytes broken(three.begin(), three.begin() + 300);
    ASSERT_TRUE(peer.Send(broken));
    QTest::qWait(1500);
    EXPECT_EQ(window.PortList().RowCount(), 20);
    ASSERT_TRUE(peer.Send(Reply(Ports(2))));
    EXPECT_TRUE(WaitFor([&] { return window.PortList().RowCount() == 2; }));
    EXPECT_EQ(window.StatusText(), "Active");
}

TEST_F(StatusWindowSocketTest, ServiceCloseResetsAndReconnects)
{
    TcpPeer peer = AcceptWindow();
    ASSERT_TRUE(peer.IsOpen());
    ASSERT_TRUE(peer.Send(Reply(Ports(2))));
    ASSERT_TRUE(WaitFor([&] { return window.PortList().RowCount() == 2 && window.StatusText() == "Active"; }));
    EXPECT_EQ(window.TrayToolTip(), "IDLE");

    peer.Close();
    EXPECT_TRUE(WaitFor([&] { return window.PortList().RowCount() == 0; }));
    EXPECT_EQ(window.TrayToolTip(), "NOT ENABLED");
    // The labels follow at the next tick.
    EXPECT_TRUE(WaitFor([&] { return window.ServiceVersionText().isEmpty() && window.StatusText() == "Not Connected"; }));
    TcpPeer again = AcceptWindow();
    EXPECT_TRUE(again.IsOpen()) << "no new connection after the close";
    EXPECT_TRUE(WaitRequests(again, 2));
}

TEST_F(StatusWindowSocketTest, SilentServiceIsNotRespondingUntilItAnswers)
{
    TcpPeer peer = AcceptWindow();
    ASSERT_TRUE(peer.IsOpen());
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(WaitFor([&] { return window.StatusText() == "Not Responding"; }, 20000));
    EXPECT_GE(clock.elapsed(), 9500) << "Not Responding before ten silent seconds";
    ASSERT_TRUE(peer.Send(Reply({})));
    EXPECT_TRUE(WaitFor([&] { return window.StatusText() == "Active"; }, 3000));
}

TEST_F(StatusWindowSocketTest, AcknowledgedUpgradeRestartsTheConsoleAtTheNextConnect)
{
    TempFolder folder;
    const std::string marker = folder.Path() + "/restarted";
    const std::string script = folder.Path() + "/restart.sh";
    WriteWholeFile(script, "#!/bin/sh\ntouch '" + marker + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    window.SetRestartProgram(QString::fromStdString(script));
    QSignalSpy exit(&window, &CKIV_StatusDlg::exitRequested);

    TcpPeer peer = AcceptWindow();
    ASSERT_TRUE(peer.IsOpen());
    ASSERT_TRUE(WaitFor([&] { return window.ConnectionState() == CKIV_StatusDlg::Connected; }));
    ASSERT_TRUE(peer.Send(Bytes{0x03}));
    ASSERT_TRUE(WaitFor([&] { return window.UpgradeAcknowledged(); }));
    EXPECT_EQ(exit.count(), 0) << "the console restarts only when it connects again";

    // The upgrade restarts the service: the connection ends, a new one comes.
    peer.Close();
    TcpPeer again = AcceptWindow();
    ASSERT_TRUE(again.IsOpen());
    EXPECT_TRUE(WaitFor([&] { return exit.count() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return ::access(marker.c_str(), F_OK) == 0; })) << "the program was not started";
}

} // namespace
