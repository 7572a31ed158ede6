// The port manager in this process: its table against a port list of the
// test's, its KIV.ini rules, and its workers on pseudo-terminals and
// loopback destinations, all driven from the test thread as the service
// thread would drive them.
#include "KivInstance.h"
#include "PtyPair.h"
#include "TcpPeer.h"
#include "mComPortList.h"
#include "mKIVPortMgr.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <functional>
#include <memory>

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A port list the test changes at will.
class TestPortSource : public SerialPortSource {
public:
    // The vector is shared with the fixture, so a Plug or Unplug made after the manager exists
    // changes what the next Enumerate returns.
    explicit TestPortSource(std::shared_ptr<std::vector<Candidate>> ports) : ports_(std::move(ports)) {}
    // Returns a copy, so the manager sees the list as it was at that call and later test edits do
    // not touch it.
    std::vector<Candidate> Enumerate() override { return *ports_; }

private:
    std::shared_ptr<std::vector<Candidate>> ports_;
};

// Each test plugs names onto pseudo-terminal slaves, writes KIV.ini and builds the manager with
// Create, then drives it by calling Tick and running the io_context on the test thread.
class PortMgr : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both pseudo-terminal pairs must open, because the tests hand their slave paths to the
        // manager as device paths.
        ASSERT_TRUE(com1.ok() && com2.ok());
        ini = folder.Path() + "/KIV.ini";
    }

    void Plug(const std::string& name, const std::string& path)
    {
        // Only the name and the device path vary between tests; the other two fields are the same
        // for every plugged port.
        ports->push_back({name, "Serial-" + name, path, false});
    }
    void Unplug(const std::string& name)
    {
        // Removes every entry with that name, so a name plugged twice goes in one call.
        std::erase_if(*ports, [&](const auto& c) { return c.portName == name; });
    }

    void Create(const std::string& iniText)
    {
        // The file is written before the manager is built, since the manager is given only the
        // path.
        WriteWholeFile(ini, iniText);
        // The TestPortSource shares the fixture's vector, which is what lets Plug, Unplug and path
        // edits reach the manager between ticks.
        mgr = std::make_unique<mKIVPortMgr>(loop, ini,
                                            std::make_unique<mComPortList>("", std::make_unique<TestPortSource>(ports)));
    }

    // Runs the loop until the condition holds or the limit passes.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
    {
        // The limit is measured from the first call; with the default 20 s and 20 ms slices, up to
        // about a thousand passes can run.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // A run that returned for lack of work leaves the context stopped, and the next run
            // would return at once without restart.
            loop.restart();
            // Short slices let the condition be checked between handlers; the condition runs on
            // this same thread, so it never races the loop.
            loop.run_for(20ms);
        }
        return true;
    }

    mKIVPortRecord Status(int index) const
    {
        mKIVPortRecord r;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; a bad index yields a default record.
        EXPECT_TRUE(mgr->FillStatus(index, r));
        return r;
    }

    std::string Ini() const { return ReadWholeFile(ini); }

    // Reads n bytes from a peer while the loop runs (sends are finished by
    // the loop).
    Bytes ReceiveWhileRunning(TcpPeer& peer, std::size_t n)
    {
        Bytes got;
        RunUntil([&] {
            // Each pass waits at most 1 ms for data and then lets the loop run, so sends waiting
            // in the loop can complete.
            const Bytes some = peer.ReceiveSome(1ms);
            got.insert(got.end(), some.begin(), some.end());
            // Stops at n or more bytes, so a return can hold more than n; after the time limit,
            // whatever arrived is returned.
            return got.size() >= n;
        });
        return got;
    }

    TempFolder folder;
    std::string ini;
    PtyPair com1, com2;
    asio::io_context loop;
    std::shared_ptr<std::vector<SerialPortSource::Candidate>> ports =
        std::make_shared<std::vector<SerialPortSource::Candidate>>();
    // Declared last, so it is destroyed first, while the loop, the port list and the
    // pseudo-terminals it uses still exist.
    std::unique_ptr<mKIVPortMgr> mgr;
};

TEST_F(PortMgr, FirstTickAddsPortsInListOrderFromTheSettings)
{
    Plug("COM1", com1.SlavePath());
    Plug("COM2", com2.SlavePath());
    Create("[Serial Port]\nCOM1=19200,7,E,2,0,0,0,0\n"
           "[Remote Stream]\nDefault=printers,4000,512,0.100000,,10.00,0.000000,OFF,OFF,OFF\n");
    EXPECT_EQ(mgr->PortCount(), 0); // nothing before the first tick
    // The table is filled by the first tick; COM2 has no line under [Serial Port], so it joins the
    // table but stays disabled with no worker.
    mgr->Tick();
    ASSERT_EQ(mgr->PortCount(), 2);

    const mKIVPortRecord one = Status(0);
    EXPECT_EQ(one.name(), "COM1");
    EXPECT_EQ(one.enabled(), 1);
    EXPECT_NE(one.worker(), 0u);
    EXPECT_EQ(one.serial().Format(), "19200,7,E,2,0,0,0,0");
    // COM1 has no destination of its own: the "Default" text applies.
    EXPECT_EQ(one.stream().Format(), "printers,4000,512,0.100000,,10.00,0.000000,OFF,OFF,OFF");
    // Opening happens in the loop, so the open flag is awaited rather than read once.
    EXPECT_TRUE(RunUntil([&] { return Status(0).serialStatus().open() == 1; }));

    const mKIVPortRecord two = Status(1);
    EXPECT_EQ(two.name(), "COM2");
    EXPECT_EQ(two.enabled(), 0);
    EXPECT_EQ(two.worker(), 0u);
    // A disabled port keeps the record defaults; "Default" does not reach it.
    EXPECT_EQ(two.stream().Format(), mStreamSettings().Format());
    EXPECT_EQ(two.serialStatus().open(), 0);

    mKIVPortRecord out;
    // With two ports, 2 is past the end and -1 is before the start; both report false.
    EXPECT_FALSE(mgr->FillStatus(2, out));
    EXPECT_FALSE(mgr->FillStatus(-1, out));
}

TEST_F(PortMgr, WithoutADefaultTheBuiltInDestinationIsLocalhost)
{
    Plug("COM1", com1.SlavePath());
    Create("[Serial Port]\nCOM1=9600\n");
    mgr->Tick();
    // With no [Remote Stream] section at all, this is the text the port gets, unlike the Default
    // text in the test above.
    EXPECT_EQ(Status(0).stream().Format(), "localhost,3001,2048,0.050000,,30.00,0.000000,OFF,OFF,OFF");
}

TEST_F(PortMgr, ListenPortComesFromTheComNumber)
{
    struct Case {
        const char* name;
        int base;
        int expected;
    } const cases[] = {
        {"COM1", 3010, 3011}, {"COM12", 3010, 3022}, {"COM1", 0, 0},    {"ttyUSB0", 3010, 0},
        {"COM", 3010, 0},     {"COMx", 3010, 0},     {"COM7x", 100, 107}, {"com3", 3010, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mKIVPortMgr::ListenPortFor(c.name, c.base), c.expected) << c.name << " base " << c.base;
}

// A null iniAfter means the file must stay exactly as it started; workerKept is checked only for
// enabled COM1 cases.
struct ConfigureCase {
    const char* what;
    const char* name;
    bool enable;
    const char* serial;
    const char* stream;
    const char* iniAfter;
    bool workerKept;
};

TEST_F(PortMgr, ConfigureStoresExactlyWhatChanged)
{
    // The comment line must survive every rewrite, so the manager may change only the lines of the
    // affected port.
    const std::string start = "; settings\n[Serial Port]\nCOM1=9600,8,N,1,0,0,0,0\n"
                              "[Remote Stream]\nCOM1=host1,4000,2048,0.050000,,30.00,0.000000,OFF,OFF,OFF\n";
    const char* const kStream1 = "host1,4000,2048,0.050000,,30.00,0.000000,OFF,OFF,OFF";
    // Keeping the worker: same settings and a baud change. Replacing it: a new destination.
    // Disabling removes only the [Serial Port] line and ignores the passed stream text; enabling
    // COM2 appends a line after COM1 in each section; COM9 changes nothing.
    const ConfigureCase cases[] = {
        {"same settings again", "COM1", true, "9600,8,N,1,0,0,0,0", kStream1, nullptr, true},
        {"baud only", "COM1", true, "19200,8,N,1,0,0,0,0", kStream1,
         "; settings\n[Serial Port]\nCOM1=19200,8,N,1,0,0,0,0\n"
         "[Remote Stream]\nCOM1=host1,4000,2048,0.050000,,30.00,0.000000,OFF,OFF,OFF\n",
         true},
        {"new destination", "COM1", true, "9600,8,N,1,0,0,0,0", "host2,4001,2048,0.050000,,30.00,0.000000,OFF,OFF,ON",
         "; settings\n[Serial Port]\nCOM1=9600,8,N,1,0,0,0,0\n"
         "[Remote Stream]\nCOM1=host2,4001,2048,0.050000,,30.00,0.000000,OFF,OFF,ON\n",
         false},
        {"disable", "COM1", false, "9600,8,N,1,0,0,0,0", "other,1,1,0.000000,,0.00,0.000000,OFF,OFF,OFF",
         "; settings\n[Serial Port]\n"
         "[Remote Stream]\nCOM1=host1,4000,2048,0.050000,,30.00,0.000000,OFF,OFF,OFF\n",
         false},
        {"enable the other port", "COM2", true, "4800,7,O,2,1,1,0,0", "host3,5000,100,0.200000,\\02x\\03,5.00,0.010000,ON,OFF,OFF",
         "; settings\n[Serial Port]\nCOM1=9600,8,N,1,0,0,0,0\nCOM2=4800,7,O,2,1,1,0,0\n"
         "[Remote Stream]\nCOM1=host1,4000,2048,0.050000,,30.00,0.000000,OFF,OFF,OFF\n"
         "COM2=host3,5000,100,0.200000,\\02x\\03,5.00,0.010000,ON,OFF,OFF\n",
         true},
        {"a port that is not there", "COM9", true, "9600", kStream1, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the same list, file and freshly ticked manager, so the cases do
        // not affect one another.
        ports->clear();
        Plug("COM1", com1.SlavePath());
        Plug("COM2", com2.SlavePath());
        // The old manager goes before Create rewrites the file and builds a new one.
        mgr.reset();
        Create(start);
        mgr->Tick();
        const std::uint32_t worker = Status(0).worker();
        ASSERT_NE(worker, 0u);

        mgr->ConfigurePort(c.name, c.enable, mSerialSettings::Parse(c.serial), mStreamSettings::Parse(c.stream), false);
        EXPECT_EQ(Ini(), c.iniAfter ? c.iniAfter : start);
        // Indexes follow the plug order, because the first tick adds ports in list order.
        const int index = std::string(c.name) == "COM2" ? 1 : 0;
        if (std::string(c.name) == "COM9") {
            EXPECT_EQ(Status(0).worker(), worker);
            EXPECT_EQ(Status(1).enabled(), 0);
            continue;
        }
        const mKIVPortRecord r = Status(index);
        EXPECT_EQ(r.enabled(), c.enable ? 1 : 0);
        if (c.enable) {
            // Both sides go through Parse and Format, so the comparison does not depend on how the
            // case text was written.
            EXPECT_EQ(r.serial().Format(), mSerialSettings::Parse(c.serial).Format());
            EXPECT_EQ(r.stream().Format(), mStreamSettings::Parse(c.stream).Format());
            EXPECT_NE(r.worker(), 0u);
        } else {
            EXPECT_EQ(r.worker(), 0u);
            // The stored settings stay as they were.
            EXPECT_EQ(r.stream().Format(), kStream1);
        }
        if (index == 0 && c.enable) {
            // Only COM1 had a worker before the call, so only COM1 can show whether it was kept.
            EXPECT_EQ(r.worker() == worker, c.workerKept);
        }
    }
}

TEST_F(PortMgr, DisablingClosesThePortAndEnablingOpensIt)
{
    Plug("COM1", com1.SlavePath());
    Create("[Serial Port]\nCOM1=9600\n");
    mgr->Tick();
    ASSERT_TRUE(RunUntil([&] { return Status(0).serialStatus().open() == 1; }));
    mgr->ConfigurePort("COM1", false, mSerialSettings(), mStreamSettings(), false);
    // No waiting here: the port is already closed when ConfigurePort returns.
    EXPECT_EQ(Status(0).serialStatus().open(), 0);
    mgr->ConfigurePort("COM1", true, mSerialSettings::Parse("38400"), mKIVPortMgr::DefaultDestination(), false);
    EXPECT_TRUE(RunUntil([&] { return Status(0).serialStatus().open() == 1; }));
    // The slave's output speed shows the new baud was set on the device itself.
    EXPECT_TRUE(RunUntil([&] { return com1.OutputSpeed() == 38400; }));
}

TEST_F(PortMgr, ReplugComesBackWithFreshCountersAndSettings)
{
    TcpDestination destination;
    Plug("COM1", com1.SlavePath());
    Plug("COM2", com2.SlavePath());
    Create("[Serial Port]\nCOM1=9600\n[Remote Stream]\nCOM1=127.0.0.1," + std::to_string(destination.Port()) +
           ",2048,0.050000,,30.00,0.000000,OFF,OFF,OFF\n");
    mgr->Tick();
    ASSERT_TRUE(RunUntil([&] { return Status(0).serialStatus().open() == 1; }));
    // Ten bytes from the serial side bring the connection and the received count of 10 that is
    // checked below.
    ASSERT_TRUE(com1.Send(Bytes(10, 'a')));
    TcpPeer peer;
    ASSERT_TRUE(RunUntil([&] {
        if (!peer.IsOpen())
            peer = destination.Accept(1ms);
        return peer.IsOpen() && Status(0).serialStatus().received() == 10 && Status(0).state() == 1;
    }));

    Unplug("COM1");
    // Unplugging takes COM1 out of the table, so COM2 moves down to index 0.
    mgr->Tick();
    ASSERT_EQ(mgr->PortCount(), 1);
    EXPECT_EQ(Status(0).name(), "COM2");
    // The worker for COM1 ends, and with it its network connection.
    EXPECT_TRUE(peer.WaitClosed(5s));

    Plug("COM1", com1.SlavePath());
    mgr->Tick();
    ASSERT_EQ(mgr->PortCount(), 2);
    // It joins the end of the table, enabled from KIV.ini, counters at 0.
    const mKIVPortRecord back = Status(1);
    EXPECT_EQ(back.name(), "COM1");
    EXPECT_EQ(back.enabled(), 1);
    EXPECT_EQ(back.serialStatus().received(), 0u);
    EXPECT_EQ(back.state(), 0);
}

TEST_F(PortMgr, MovedPinIsTheSamePortOnItsNewDevice)
{
    Plug("COM1", com1.SlavePath());
    Create("[Serial Port]\nCOM1=9600\n");
    mgr->Tick();
    const std::uint32_t worker = Status(0).worker();
    (*ports)[0].devicePath = com2.SlavePath();
    mgr->Tick();
    ASSERT_EQ(mgr->PortCount(), 1);
    // One entry remains, but it is run by a new worker.
    EXPECT_NE(Status(0).worker(), worker);
    mSerial* serial = nullptr;
    mKIVPortRecord record;
    // FindPort hands out the port's serial object, which now carries the new path.
    ASSERT_TRUE(mgr->FindPort("COM1", serial, record));
    EXPECT_EQ(serial->GetDevicePath(), com2.SlavePath());
}

TEST_F(PortMgr, ReconfiguringBaudKeepsTheConnectionAndANewDestinationRestartsIt)
{
    TcpDestination first, second;
    const auto text = [](std::uint16_t port) {
        return "127.0.0.1," + std::to_string(port) + ",2048,0.050000,,30.00,0.000000,OFF,OFF,OFF";
    };
    Plug("COM1", com1.SlavePath());
    Create("[Serial Port]\nCOM1=9600\n[Remote Stream]\nCOM1=" + text(first.Port()) + "\n");
    mgr->Tick();
    ASSERT_TRUE(RunUntil([&] { return Status(0).serialStatus().open() == 1; }));
    ASSERT_TRUE(com1.Send(Bytes{'1'}));
    TcpPeer peer;
    ASSERT_TRUE(RunUntil([&] {
        if (!peer.IsOpen())
            peer = first.Accept(1ms);
        return peer.IsOpen() && Status(0).state() == 1;
    }));
    ASSERT_EQ(ReceiveWhileRunning(peer, 1), Bytes{'1'});

    // Only the baud changes; the destination text is the same as before.
    mgr->ConfigurePort("COM1", true, mSerialSettings::Parse("57600"), mStreamSettings::Parse(text(first.Port())), false);
    EXPECT_TRUE(RunUntil([&] { return com1.OutputSpeed() == 57600; }));
    // The state does not change and the same peer receives the next byte, so the connection was
    // kept.
    EXPECT_EQ(Status(0).state(), 1);
    ASSERT_TRUE(com1.Send(Bytes{'2'}));
    EXPECT_EQ(ReceiveWhileRunning(peer, 1), Bytes{'2'});

    mgr->ConfigurePort("COM1", true, mSerialSettings::Parse("57600"), mStreamSettings::Parse(text(second.Port())),
                       false);
    // A different destination closes the old connection.
    EXPECT_TRUE(peer.WaitClosed(5s));
    // The rebuilt worker opens the port again, and the next byte waits for that.
    ASSERT_TRUE(RunUntil([&] { return Status(0).serialStatus().open() == 1; }));
    ASSERT_TRUE(com1.Send(Bytes{'3'}));
    TcpPeer other;
    ASSERT_TRUE(RunUntil([&] {
        if (!other.IsOpen())
            other = second.Accept(1ms);
        return other.IsOpen();
    }));
    EXPECT_EQ(ReceiveWhileRunning(other, 1), Bytes{'3'});
}

TEST_F(PortMgr, LongNamesAreCutInTheRecordAndNotFoundByTheCutName)
{
    const std::string longName = "COM1234567890123456789"; // 22 characters
    Plug(longName, com1.SlavePath());
    Create("");
    mgr->Tick();
    ASSERT_EQ(mgr->PortCount(), 1);
    // The record holds the first 20 characters of the 22-character name.
    EXPECT_EQ(Status(0).name(), longName.substr(0, 20));
    // Configuring by the cut name finds no port, so nothing is enabled and KIV.ini stays empty.
    mgr->ConfigurePort(longName.substr(0, 20), true, mSerialSettings(), mStreamSettings(), false);
    EXPECT_EQ(Status(0).enabled(), 0);
    EXPECT_EQ(Ini(), "");
    mSerial* serial = nullptr;
    mKIVPortRecord record;
    EXPECT_FALSE(mgr->FindPort(longName.substr(0, 20), serial, record));
    // FindPort matches only the full name.
    EXPECT_TRUE(mgr->FindPort(longName, serial, record));
}

} // namespace
