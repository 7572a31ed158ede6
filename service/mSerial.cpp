#include "mSerial.h"

#include "mTime.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace {

// Reads ask the driver for queued bytes this often while they wait.
constexpr std::chrono::milliseconds kReadPoll(50);
// A write the driver has not taken whole is retried this often.
constexpr std::chrono::milliseconds kWritePoll(100);
// Fewer queued bytes than this may be the start of a burst: wait one more
// poll before fetching them.
constexpr std::size_t kBurstBytes = 50;

mSerialSettings WithBaud(const mSerialSettings& s, std::int32_t baud)
{
    return {baud, s.dataBits(), s.parity(), s.stopBits(), s.rts(), s.dtr(), s.ctsFlow(), s.dsrFlow()};
}

mSerialSettings WithCtsFlow(const mSerialSettings& s, std::int32_t ctsFlow)
{
    return {s.baud(), s.dataBits(), s.parity(), s.stopBits(), s.rts(), s.dtr(), ctsFlow, s.dsrFlow()};
}

mSerialSettings WithRts(const mSerialSettings& s, std::int32_t rts)
{
    return {s.baud(), s.dataBits(), s.parity(), s.stopBits(), rts, s.dtr(), s.ctsFlow(), s.dsrFlow()};
}

mSerialSettings WithDtr(const mSerialSettings& s, std::int32_t dtr)
{
    return {s.baud(), s.dataBits(), s.parity(), s.stopBits(), s.rts(), dtr, s.ctsFlow(), s.dsrFlow()};
}

SerialDevice::Format FormatOf(const mSerialSettings& s)
{
    SerialDevice::Format format;
    format.baud = s.baud() > 0 ? static_cast<std::uint32_t>(s.baud()) : 0; // 0 is refused
    format.dataBits = s.dataBits();
    format.parity = s.parity();
    format.stopBits = s.stopBits();
    format.ctsFlow = (s.ctsFlow() & 1) != 0;
    // Linux has no output flow control on DSR: dsrFlow is kept and reported only.
    return format;
}

} // namespace

mSerial::mSerial(std::string portName, std::string devicePath, std::int32_t baud, std::uint8_t dataBits,
                 char parity, std::uint8_t stopBits, std::int32_t rts, std::int32_t dtr, std::int32_t ctsFlow,
                 std::int32_t dsrFlow)
    : portName_(std::move(portName)), devicePath_(std::move(devicePath)),
      settings_(baud, dataBits, parity, stopBits, rts, dtr, ctsFlow, dsrFlow)
{
}

mSerial::~mSerial()
{
    Close();
}

bool mSerial::IsOpen() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return device_.IsOpen();
}

const std::string& mSerial::GetPortName() const
{
    return portName_;
}

const std::string& mSerial::GetDevicePath() const
{
    return devicePath_;
}

bool mSerial::Open()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (device_.IsOpen())
        return true;
    ++session_;
    received_.store(0);
    sent_.store(0);
    if (device_.Open(devicePath_).ok())
        ApplyLocked(); // a port that opened counts as open even if the driver refuses a setting
    return device_.IsOpen();
}

void mSerial::Close()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!device_.IsOpen())
        return;
    device_.Purge(true, true);
    device_.Close();
    ++session_;
}

bool mSerial::Configure(std::int32_t baud, std::uint8_t dataBits, char parity, std::uint8_t stopBits,
                        std::int32_t rts, std::int32_t dtr, std::int32_t ctsFlow, std::int32_t dsrFlow)
{
    std::lock_guard<std::mutex> hold(lock_);
    settings_ = mSerialSettings(baud, dataBits, parity, stopBits, rts, dtr, ctsFlow, dsrFlow);
    return device_.IsOpen() && ApplyLocked();
}

mSerialSettings mSerial::GetSettings() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return settings_;
}

mSerialStatus mSerial::GetStatus() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return {device_.IsOpen() ? 1 : 0, received_.load(), sent_.load()};
}

void mSerial::SetBaud(std::int32_t baud)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (baud != settings_.baud())
        ChangeSettingsLocked(WithBaud(settings_, baud));
}

void mSerial::SetCtsFlow(std::int32_t ctsFlow)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (ctsFlow != settings_.ctsFlow())
        ChangeSettingsLocked(WithCtsFlow(settings_, ctsFlow));
}

void mSerial::SetRts(std::int32_t rts)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (rts == settings_.rts())
        return;
    settings_ = WithRts(settings_, rts);
    if (device_.IsOpen())
        device_.SetLine(SerialDevice::Line::Rts, rts != 0); // fails harmlessly where there is no RTS line
}

void mSerial::SetDtr(std::int32_t dtr)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (dtr == settings_.dtr())
        return;
    settings_ = WithDtr(settings_, dtr);
    if (device_.IsOpen())
        device_.SetLine(SerialDevice::Line::Dtr, dtr != 0); // fails harmlessly where there is no DTR line
}

bool mSerial::ReadByte(std::uint8_t& byte, double timeout)
{
    return TakeByte(byte, timeout, true);
}

bool mSerial::PeekByte(std::uint8_t& byte, double timeout)
{
    return TakeByte(byte, timeout, false);
}

bool mSerial::WriteByte(std::uint8_t byte, double timeout)
{
    return Write(&byte, 1, timeout);
}

bool mSerial::Write(const std::uint8_t* bytes, std::size_t n, double timeout)
{
    std::unique_lock<std::mutex> hold(lock_);
    if (!device_.IsOpen())
        return n == 0;
    const std::uint64_t session = session_;
    const mTime deadline = mTime::TickNow() + (timeout >= 0.0 ? timeout : 0.0);
    std::size_t written = 0;
    while (written < n) {
        std::size_t took = 0;
        const SerialDevice::Result result = device_.Write(bytes + written, n - written, took);
        written += took;
        sent_.fetch_add(static_cast<std::uint32_t>(took));
        if (!result.ok() || written >= n)
            break;
        if (timeout >= 0.0 && !(deadline > mTime::TickNow()))
            break;
        hold.unlock();
        std::this_thread::sleep_for(kWritePoll);
        hold.lock();
        if (!device_.IsOpen() || session_ != session)
            break; // closed (or closed and reopened) meanwhile
    }
    return written == n;
}

bool mSerial::PurgeRx()
{
    std::lock_guard<std::mutex> hold(lock_);
    readPos_ = 0;
    fill_ = 0;
    return device_.IsOpen() && device_.Purge(true, false).ok();
}

bool mSerial::PurgeTx()
{
    std::lock_guard<std::mutex> hold(lock_);
    return device_.IsOpen() && device_.Purge(false, true).ok();
}

bool mSerial::Inject(const std::uint8_t* bytes, std::size_t n)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!device_.IsOpen())
        return false;
    if (readPos_ >= fill_)
        readPos_ = fill_ = 0; // everything taken: the whole buffer is free again
    if (n > kBufferSize - fill_)
        return false;
    if (n > 0)
        std::memcpy(buffer_.data() + fill_, bytes, n);
    fill_ += static_cast<std::uint32_t>(n);
    received_.fetch_add(static_cast<std::uint32_t>(n));
    return true;
}

bool mSerial::TakeByte(std::uint8_t& byte, double timeout, bool advance)
{
    std::unique_lock<std::mutex> hold(lock_);
    if (!device_.IsOpen())
        return false;
    if (readPos_ >= fill_ && !RefillLocked(hold, timeout))
        return false;
    if (readPos_ >= fill_)
        return false;
    byte = buffer_[readPos_];
    if (advance)
        ++readPos_;
    return true;
}

// Waits up to timeout for bytes in the driver and fetches them. False when
// the port was closed or lost meanwhile; true otherwise, whether or not
// anything came.
bool mSerial::RefillLocked(std::unique_lock<std::mutex>& hold, double timeout)
{
    const std::uint64_t session = session_;
    const bool forever = timeout == -1.0;
    mTime deadline = mTime::TickNow();
    if (timeout >= 0.0)
        deadline += timeout;
    const auto mayWait = [&] { return forever || deadline > mTime::TickNow(); };
    const auto pause = [&] {
        hold.unlock();
        std::this_thread::sleep_for(kReadPoll);
        hold.lock();
        return device_.IsOpen() && session_ == session;
    };

    std::size_t queued = 0;
    if (!QueryLocked(queued))
        return false;
    while (queued == 0 && mayWait()) {
        if (!pause())
            return false;
        if (readPos_ < fill_)
            return true; // bytes were injected meanwhile
        if (!QueryLocked(queued))
            return false;
    }
    if (queued == 0)
        return true;
    if (queued < kBurstBytes && mayWait()) {
        if (!pause() || !QueryLocked(queued))
            return false;
    }
    return FetchLocked(queued);
}

bool mSerial::QueryLocked(std::size_t& queued)
{
    if (device_.QueuedInput(queued).ok())
        return true;
    LoseDeviceLocked();
    return false;
}

bool mSerial::FetchLocked(std::size_t queued)
{
    if (readPos_ >= fill_)
        readPos_ = fill_ = 0;
    const std::size_t want = std::min(queued, kBufferSize - fill_);
    std::size_t got = 0;
    if (!device_.Read(buffer_.data() + fill_, want, got).ok()) {
        LoseDeviceLocked();
        return false;
    }
    fill_ += static_cast<std::uint32_t>(got);
    received_.fetch_add(static_cast<std::uint32_t>(got));
    return true;
}

// The driver refuses to answer about a device it had opened: the device has
// been unplugged or hung up. The port closes, so that the owner's next Open
// tries the device afresh.
void mSerial::LoseDeviceLocked()
{
    device_.Close();
    ++session_;
}

bool mSerial::ApplyLocked()
{
    const bool applied = device_.SetFormat(FormatOf(settings_)).ok();
    // Lines fail harmlessly on devices without them (pseudo-terminals).
    device_.SetLine(SerialDevice::Line::Rts, settings_.rts() != 0);
    device_.SetLine(SerialDevice::Line::Dtr, settings_.dtr() != 0);
    return applied;
}

void mSerial::ChangeSettingsLocked(const mSerialSettings& settings)
{
    settings_ = settings;
    if (device_.IsOpen())
        ApplyLocked();
}
