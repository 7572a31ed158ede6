/*
 * Exercises mSerial against a pseudo-terminal pair. The port opens the slave side by path, and
 * PtyPair drives the master side to send, receive, count queued bytes and hang up. In the
 * SerialTest fixture, `serial` is already open on `pty`; the standalone tests build their own pair
 * and port. Together the tests pin down how the port treats bytes, timeouts, its receive buffer
 * and the counters in GetStatus. They also cover exclusive opening, and closing or hanging up
 * while another thread waits in a read.
 */
#include "SerialTestSupport.h"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace serialtest;

// The bare mStream base fails every call, and ReadBlock still resets count from 7 to 0.
TEST(SerialBase, AnswersFalseToEverything)
{
    mStream base;
    std::uint8_t byte = 0;
    std::uint8_t block[4] = {1, 2, 3, 4};
    std::size_t count = 7;
    EXPECT_FALSE(base.ReadByte(byte, 0));
    EXPECT_FALSE(base.PeekByte(byte, 0));
    EXPECT_FALSE(base.WriteByte(1, 0));
    EXPECT_FALSE(base.Write(block, 4, 0));
    EXPECT_FALSE(base.Open());
    EXPECT_FALSE(base.PurgeRx());
    EXPECT_FALSE(base.PurgeTx());
    EXPECT_FALSE(base.Inject(block, 4));
    EXPECT_FALSE(base.ReadBlock(block, 4, count, 0));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(base.WritePaced(block, 4, 0, 0));
    EXPECT_FALSE(base.WritePaced(block, 4, 0, 0.001));
    base.Close();
}

// A closed port refuses all I/O without waiting. The one exception is a zero-length Write, which
// succeeds because there is nothing to send. Its counters read zero.
TEST(SerialClosed, RefusesEverythingButWritingNothing)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.Error();
    mSerial serial("COM3", pty.SlavePath());
    std::uint8_t byte = 0;
    const Bytes data = Pattern(4);
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(serial.GetPortName(), "COM3");
    EXPECT_EQ(serial.GetDevicePath(), pty.SlavePath());
    EXPECT_FALSE(serial.ReadByte(byte, 0.2));
    EXPECT_FALSE(serial.PeekByte(byte, -1.0)); // closed: no waiting, even without limit
    EXPECT_FALSE(serial.Write(data.data(), data.size(), 0.2));
    EXPECT_TRUE(serial.Write(data.data(), 0, 0.2));
    EXPECT_FALSE(serial.WriteByte(1, 0.2));
    EXPECT_FALSE(serial.PurgeRx());
    EXPECT_FALSE(serial.PurgeTx());
    EXPECT_FALSE(serial.Inject(data.data(), data.size()));
    const mSerialStatus status = serial.GetStatus();
    EXPECT_EQ(status.open(), 0);
    EXPECT_EQ(status.received(), 0u);
    EXPECT_EQ(status.sent(), 0u);
}

TEST_F(SerialTest, CarriesEveryByteValueBothWaysUnchanged)
{
    const Bytes in = Pattern(600, 3);
    ASSERT_TRUE(pty.Send(in));
    Bytes got(in.size());
    std::size_t total = 0;
    // ReadBlock may return fewer bytes than asked, so the loop keeps appending until all 600 have
    // arrived. It stops early only when a call fails after 2 s of silence.
    while (total < in.size()) {
        std::size_t count = 0;
        if (!serial.ReadBlock(got.data() + total, got.size() - total, count, 2.0))
            break;
        total += count;
    }
    EXPECT_EQ(total, in.size());
    EXPECT_EQ(got, in);

    const Bytes out = Pattern(700, 11);
    EXPECT_TRUE(serial.Write(out.data(), out.size(), 5.0));
    EXPECT_EQ(pty.Receive(out.size()), out);

    // The counters equal the bytes moved in each direction: 600 received and 700 sent.
    const mSerialStatus status = serial.GetStatus();
    EXPECT_EQ(status.open(), 1);
    EXPECT_EQ(status.received(), in.size());
    EXPECT_EQ(status.sent(), out.size());
}

TEST_F(SerialTest, PeekWithoutWaitingReturnsAtOnce)
{
    std::uint8_t byte = 0;
    bool any = false;
    // FastestOfThree keeps the quickest of three runs, so one slow scheduling round cannot fail
    // the bound. A -2.0 timeout does not give the unlimited wait that -1.0 asks for: with nothing
    // queued it fails within 40 ms, just like 0.0.
    EXPECT_LT(FastestOfThree([&] { any |= serial.PeekByte(byte, 0.0); }), 40ms);
    EXPECT_FALSE(any);
    EXPECT_LT(FastestOfThree([&] { any |= serial.ReadByte(byte, -2.0); }), 40ms);
    EXPECT_FALSE(any);
}

// PeekByte leaves the byte in place, so the following ReadByte returns the same 0x41 and then 0x42
// comes next.
TEST_F(SerialTest, PeekShowsTheByteThatReadTakes)
{
    ASSERT_TRUE(pty.Send({0x41, 0x42}));
    std::uint8_t byte = 0;
    ASSERT_TRUE(serial.PeekByte(byte, 2.0));
    EXPECT_EQ(byte, 0x41);
    ASSERT_TRUE(serial.PeekByte(byte, 0.0));
    EXPECT_EQ(byte, 0x41);
    ASSERT_TRUE(serial.ReadByte(byte, 0.0));
    EXPECT_EQ(byte, 0x41);
    ASSERT_TRUE(serial.ReadByte(byte, 2.0));
    EXPECT_EQ(byte, 0x42);
    EXPECT_FALSE(serial.ReadByte(byte, 0.0));
}

// With only ten bytes queued, the read waits one more poll before fetching. Here that wait is
// bounded by the 0.05 s timeout, hence at least 48 ms. All ten bytes then move in one fetch, which
// leaves the master queue empty.
TEST_F(SerialTest, FewQueuedBytesWaitOnePollMoreThenComeTogether)
{
    ASSERT_TRUE(pty.Send(Pattern(10)));
    ASSERT_TRUE(pty.WaitQueued(10));
    std::uint8_t byte = 0xEE;
    bool read = false;
    const auto took = TimeOf([&] { read = serial.ReadByte(byte, 0.05); });
    EXPECT_TRUE(read);
    EXPECT_EQ(byte, Pattern(10)[0]);
    EXPECT_GE(took, 48ms);
    EXPECT_LT(took, 2000ms);
    EXPECT_EQ(serial.GetStatus().received(), 10u); // all ten in one fetch
    EXPECT_EQ(pty.Queued(), 0u);
}

// Sixty queued bytes reach the fifty-byte threshold, so they are fetched without the extra wait.
// PurgeRx empties the buffer between rounds, while `received` grows by 60 each round: 60, 120,
// 180.
TEST_F(SerialTest, ABurstOfFiftyOrMoreIsFetchedAtOnce)
{
    auto fastest = std::chrono::milliseconds::max();
    for (std::uint32_t round = 1; round <= 3; ++round) {
        ASSERT_TRUE(pty.Send(Pattern(60)));
        ASSERT_TRUE(pty.WaitQueued(60));
        std::uint8_t byte = 0;
        fastest = std::min(fastest, TimeOf([&] { EXPECT_TRUE(serial.ReadByte(byte, 0.05)); }));
        EXPECT_EQ(serial.GetStatus().received(), 60u * round);
        EXPECT_TRUE(serial.PurgeRx());
    }
    EXPECT_LT(fastest, 40ms);
}

// From 3000 queued bytes, a single fetch takes exactly kBufferSize. The remainder stays in the
// driver, which is what pty.Queued() reports.
TEST_F(SerialTest, OneFetchMovesAtMostTheBufferSize)
{
    ASSERT_TRUE(pty.Send(Pattern(3000)));
    ASSERT_TRUE(pty.WaitQueued(3000));
    std::uint8_t byte = 0;
    ASSERT_TRUE(serial.ReadByte(byte, 0.0));
    EXPECT_EQ(serial.GetStatus().received(), mSerial::kBufferSize);
    EXPECT_EQ(pty.Queued(), 3000 - mSerial::kBufferSize);
}

// Of 150 queued bytes, the first call fills its 100-byte block at once. The second call gets the
// last 50 but returns only after its 0.2 s of silence. A third call with a zero timeout and
// nothing left fails with count 0.
TEST_F(SerialTest, BlocksEndWhenFullOrWhenTheLineIsQuiet)
{
    const Bytes sent = Pattern(150, 5);
    ASSERT_TRUE(pty.Send(sent));
    ASSERT_TRUE(pty.WaitQueued(150));
    Bytes block(100);
    std::size_t count = 0;
    ASSERT_TRUE(serial.ReadBlock(block.data(), block.size(), count, 0.2));
    ASSERT_EQ(count, 100u);
    EXPECT_EQ(block, Bytes(sent.begin(), sent.begin() + 100));

    bool read = false;
    const auto took = TimeOf([&] { read = serial.ReadBlock(block.data(), block.size(), count, 0.2); });
    ASSERT_TRUE(read);
    ASSERT_EQ(count, 50u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 50), Bytes(sent.begin() + 100, sent.end()));
    EXPECT_GE(took, 190ms); // the block ended only after 0.2 s of silence

    EXPECT_FALSE(serial.ReadBlock(block.data(), block.size(), count, 0.0));
    EXPECT_EQ(count, 0u);
}

// A timeout of -1.0 waits without limit. The helper thread sends after 200 ms, and the 150 ms
// bound leaves room for timer slack.
TEST_F(SerialTest, MinusOneWaitsUntilAByteComes)
{
    std::thread device([&] {
        std::this_thread::sleep_for(200ms);
        pty.Send({0x5A});
    });
    std::uint8_t byte = 0;
    bool read = false;
    const auto took = TimeOf([&] { read = serial.ReadByte(byte, -1.0); });
    device.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_GE(took, 150ms);
}

TEST_F(SerialTest, PacedWritesPauseAfterEveryByte)
{
    const Bytes out = Pattern(5, 1);
    bool written = false;
    const auto took = TimeOf([&] { written = serial.WritePaced(out.data(), out.size(), 1.0, 0.01); });
    EXPECT_TRUE(written);
    EXPECT_GE(took, 50ms); // five pauses of 10 ms, the last byte's too
    EXPECT_EQ(pty.Receive(out.size()), out);
    EXPECT_EQ(serial.GetStatus().sent(), 5u);

    const Bytes whole = Pattern(300, 2);
    EXPECT_TRUE(serial.WritePaced(whole.data(), whole.size(), 1.0, 0.0));
    EXPECT_EQ(pty.Receive(whole.size()), whole);
    EXPECT_EQ(serial.GetStatus().sent(), 305u);
}

TEST_F(SerialTest, AWriteTheDriverCannotTakeEndsAtItsDeadline)
{
    // Nobody reads the master side: the terminal takes some kilobytes, then
    // no more.
    const Bytes big = Pattern(64 * 1024, 9);
    bool written = true;
    // Writing 64 KiB with a 0.3 s timeout fails once the deadline passes. The `sent` counter
    // covers only the bytes the driver accepted, so it lies strictly between 0 and the total.
    const auto took = TimeOf([&] { written = serial.Write(big.data(), big.size(), 0.3); });
    EXPECT_FALSE(written);
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 5000ms);
    const std::uint32_t sent = serial.GetStatus().sent();
    ASSERT_GT(sent, 0u);
    ASSERT_LT(sent, big.size());
    // Exactly what was counted arrives, and nothing after it.
    EXPECT_EQ(pty.Receive(sent), Bytes(big.begin(), big.begin() + sent));
    EXPECT_TRUE(pty.Receive(1, 300ms).empty());
}

TEST_F(SerialTest, ANegativeWriteTimeOutWaitsUntilAllIsTaken)
{
    const Bytes big = Pattern(64 * 1024, 4);
    // A concurrent reader drains the master side so the driver can keep taking bytes. The negative
    // write timeout then waits until all 64 KiB are taken.
    auto drained = std::async(std::launch::async, [&] { return pty.Receive(big.size(), 30s); });
    EXPECT_TRUE(serial.Write(big.data(), big.size(), -5.0));
    EXPECT_EQ(drained.get(), big);
    EXPECT_EQ(serial.GetStatus().sent(), big.size());
}

// Inject places bytes in the receive buffer and counts them as received. 2000 bytes fit. Another
// 100 would overflow, so they are refused whole and `received` stays at 2000. 48 more fill the
// buffer to exactly 2048.
TEST_F(SerialTest, InjectedBytesAreReadLikeReceivedOnesAndNeverOverflow)
{
    const Bytes first = Pattern(2000, 6);
    ASSERT_TRUE(serial.Inject(first.data(), first.size()));
    const Bytes more = Pattern(100);
    EXPECT_FALSE(serial.Inject(more.data(), more.size()));
    EXPECT_EQ(serial.GetStatus().received(), 2000u);
    EXPECT_TRUE(serial.Inject(more.data(), 48)); // exactly full

    Bytes got(2048);
    std::size_t count = 0;
    ASSERT_TRUE(serial.ReadBlock(got.data(), got.size(), count, 0.0));
    ASSERT_EQ(count, 2048u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 2000), first);
    EXPECT_EQ(Bytes(got.begin() + 2000, got.end()), Bytes(more.begin(), more.begin() + 48));
    EXPECT_EQ(serial.GetStatus().received(), 2048u);

    // Everything taken: the buffer is free again.
    EXPECT_TRUE(serial.Inject(more.data(), more.size()));
    std::uint8_t byte = 0;
    ASSERT_TRUE(serial.ReadByte(byte, 0.0));
    EXPECT_EQ(byte, more[0]);
}

// PurgeRx discards both the 20 injected bytes and the 30 still queued in the driver. PurgeTx
// succeeds on an open port.
TEST_F(SerialTest, PurgeRxDropsBufferedAndQueuedBytes)
{
    const Bytes bytes = Pattern(20);
    ASSERT_TRUE(serial.Inject(bytes.data(), bytes.size()));
    ASSERT_TRUE(pty.Send(Pattern(30)));
    ASSERT_TRUE(pty.WaitQueued(30));
    EXPECT_TRUE(serial.PurgeRx());
    EXPECT_EQ(pty.Queued(), 0u);
    std::uint8_t byte = 0;
    EXPECT_FALSE(serial.ReadByte(byte, 0.0));
    EXPECT_TRUE(serial.PurgeTx());
}

// Open on a port that is already open succeeds and keeps the counters: 5 received, 1 sent.
TEST_F(SerialTest, OpenOnAnOpenPortKeepsTheCounters)
{
    ASSERT_TRUE(pty.Send(Pattern(5)));
    Bytes block(5);
    std::size_t count = 0;
    ASSERT_TRUE(serial.ReadBlock(block.data(), block.size(), count, 2.0));
    ASSERT_TRUE(serial.WriteByte(0x33, 1.0));
    EXPECT_TRUE(serial.Open());
    const mSerialStatus status = serial.GetStatus();
    EXPECT_EQ(status.open(), 1);
    EXPECT_EQ(status.received(), count);
    EXPECT_EQ(status.sent(), 1u);
}

TEST(SerialPath, AVanishedDeviceFailsToOpenAndResetsTheCounters)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.Error();
    // The link name carries the process id so that concurrent runs do not collide. The unlink
    // clears any leftover link from an earlier run.
    const std::string link = ::testing::TempDir() + "kiv-serial-" + std::to_string(::getpid());
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(pty.SlavePath().c_str(), link.c_str()), 0);

    mSerial serial("COM7", link);
    ASSERT_TRUE(serial.Open());
    ASSERT_TRUE(serial.WriteByte(0x10, 1.0));
    ASSERT_TRUE(pty.Send({1, 2, 3}));
    Bytes block(3);
    std::size_t count = 0;
    ASSERT_TRUE(serial.ReadBlock(block.data(), block.size(), count, 2.0));
    ASSERT_EQ(count, 3u);

    // The open device does not depend on the name it was opened by.
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_TRUE(serial.WriteByte(0x11, 1.0));
    EXPECT_EQ(pty.Receive(2), (Bytes{0x10, 0x11}));

    // Close keeps the counts, but an Open that fails because the link is gone resets them to zero.
    serial.Close();
    mSerialStatus status = serial.GetStatus();
    EXPECT_EQ(status.open(), 0);
    EXPECT_EQ(status.received(), 3u); // a close keeps the counts
    EXPECT_EQ(status.sent(), 2u);

    EXPECT_FALSE(serial.Open());
    status = serial.GetStatus();
    EXPECT_EQ(status.open(), 0);
    EXPECT_EQ(status.received(), 0u);
    EXPECT_EQ(status.sent(), 0u);
}

// Only one mSerial can hold the device at a time: each port's Open fails while the other is open
// and succeeds once it closes.
TEST_F(SerialTest, TheDeviceIsExclusive)
{
    mSerial second("COM4", pty.SlavePath());
    EXPECT_FALSE(second.Open());
    serial.Close();
    EXPECT_TRUE(second.Open());
    EXPECT_FALSE(serial.Open());
    second.Close();
    EXPECT_TRUE(serial.Open());
}

TEST_F(SerialTest, CloseFromAnotherThreadEndsAWaitingRead)
{
    // The first pass only closes the port. The second closes and reopens it at once, and the
    // waiting read must still end false instead of carrying on with the new descriptor. Reopening
    // at the end of the first pass leaves the port open for the second pass and for the final data
    // check.
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "closed and opened again" : "closed");
        std::atomic<bool> started{false};
        auto reader = std::async(std::launch::async, [&] {
            started = true;
            std::uint8_t byte = 0;
            return serial.ReadByte(byte, -1.0);
        });
        while (!started)
            std::this_thread::yield();
        std::this_thread::sleep_for(100ms); // most likely inside its wait by now; correct either way
        const auto closedAt = Clock::now();
        serial.Close();
        if (reopen) {
            ASSERT_TRUE(serial.Open());
        }
        // A read still blocked after 2 s is freed with a byte before failing. Otherwise the
        // destructor of the std::async future would block forever.
        if (reader.wait_for(2s) != std::future_status::ready) {
            pty.Send({0}); // a read still waiting on the reopened port: end it, then fail
            reader.wait();
            FAIL() << "the read went on waiting after the close";
        }
        EXPECT_LT(Clock::now() - closedAt, 1s);
        EXPECT_FALSE(reader.get());
        EXPECT_EQ(serial.IsOpen(), reopen);
        if (!reopen) {
            ASSERT_TRUE(serial.Open());
        }
    }
    // The reopened port still carries data.
    ASSERT_TRUE(pty.Send({0x77}));
    std::uint8_t byte = 0;
    ASSERT_TRUE(serial.ReadByte(byte, 2.0));
    EXPECT_EQ(byte, 0x77);
}

TEST_F(SerialTest, AHungUpDeviceEndsTheReadAndClosesThePort)
{
    auto reader = std::async(std::launch::async, [&] {
        std::uint8_t byte = 0;
        return serial.ReadByte(byte, -1.0);
    });
    std::this_thread::sleep_for(100ms);
    // Hanging up the master ends the blocked read with false and leaves the port closed.
    pty.HangUp();
    ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(reader.get());
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(serial.GetStatus().open(), 0);

    // Later reads fail at once instead of spinning on the dead descriptor,
    // and the owner's next Open finds the device gone.
    std::uint8_t byte = 0;
    EXPECT_LT(TimeOf([&] { EXPECT_FALSE(serial.ReadByte(byte, -1.0)); }), 1000ms);
    EXPECT_FALSE(serial.Open());
}

// The worker reads while the service thread writes, reconfigures, switches
// lines and reads the status, as they do in the service.
TEST_F(SerialTest, ReaderAndWriterThreadsShareThePort)
{
    // The device sends 20000 bytes while another task drains 20000 from the port. The worker reads
    // 256-byte blocks with a 0.1 s timeout; a failed call only means silence, and the 30 s guard
    // ends the loop. The main thread writes 1000-byte chunks, toggling RTS and switching between
    // 9600 and 19200 bit/s after each chunk. Both streams must still arrive intact, with exact
    // counters.
    const Bytes toPort = Pattern(20000, 1);
    const Bytes fromPort = Pattern(20000, 2);

    auto device = std::async(std::launch::async, [&] { return pty.Send(toPort, 30s); });
    auto drained = std::async(std::launch::async, [&] { return pty.Receive(fromPort.size(), 30s); });
    auto worker = std::async(std::launch::async, [&] {
        Bytes got;
        std::uint8_t block[256];
        const auto end = Clock::now() + 30s;
        while (got.size() < toPort.size() && Clock::now() < end) {
            std::size_t count = 0;
            if (serial.ReadBlock(block, sizeof block, count, 0.1))
                got.insert(got.end(), block, block + count);
        }
        return got;
    });

    for (std::size_t done = 0; done < fromPort.size(); done += 1000) {
        EXPECT_TRUE(serial.Write(fromPort.data() + done, 1000, 10.0));
        serial.SetRts(static_cast<std::int32_t>((done / 1000) % 2));
        serial.SetBaud((done / 1000) % 2 ? 19200 : 9600);
        EXPECT_EQ(serial.GetStatus().open(), 1);
    }
    EXPECT_TRUE(device.get());
    EXPECT_EQ(drained.get(), fromPort);
    EXPECT_EQ(worker.get(), toPort);
    const mSerialStatus status = serial.GetStatus();
    EXPECT_EQ(status.received(), toPort.size());
    EXPECT_EQ(status.sent(), fromPort.size());
}

} // namespace
