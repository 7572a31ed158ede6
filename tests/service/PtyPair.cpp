/*
 * Opens a pseudo-terminal master, unlocks it and opens its slave side, both nonblocking, and
 * stores in error_ the first step that failed. Send and Receive drive the master side with
 * nonblocking writes and reads, polling in slices of at most 100 ms until the work is done or the
 * deadline passes. Queued and WaitQueued watch the slave's input queue, and the speed getters read
 * termios2 through the slave descriptor. HangUp closes both ends, after which calls on the
 * descriptors fail.
 */
#include "PtyPair.h"

// termios2 for OutputSpeed; <termios.h> must stay out of this file.
#include <asm/termbits.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // A deadline that has passed is clamped to 0, so poll returns at once; a negative timeout
    // would make poll wait without end.
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

PtyPair::PtyPair()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) {
        error_ = std::string("posix_openpt: ") + std::strerror(errno);
        return;
    }
    char name[128] = {};
    // ptsname_r writes the slave's device path into name, which then becomes slavePath_.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
        error_ = std::string("grantpt/unlockpt/ptsname_r: ") + std::strerror(errno);
        return;
    }
    slavePath_ = name;
    // O_NOCTTY keeps the slave from becoming the test process's controlling terminal.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0)
        error_ = "open " + slavePath_ + ": " + std::strerror(errno);
}

PtyPair::~PtyPair()
{
    HangUp();
}

void PtyPair::HangUp()
{
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    master_ = slave_ = -1;
}

bool PtyPair::Send(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit) const
{
    const auto end = Clock::now() + limit;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // Only EAGAIN and EINTR mean "try again". Any other error, such as one after a hang-up,
        // ends the send with false.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (Clock::now() >= end)
            return false;
        // poll's result is not checked; the loop simply tries the write again and looks at the
        // clock. Capping each wait at 100 ms keeps those checks frequent.
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, std::min(MillisecondsLeft(end), 100));
    }
    return true;
}

std::vector<std::uint8_t> PtyPair::Receive(std::size_t n, std::chrono::milliseconds limit) const
{
    const auto end = Clock::now() + limit;
    std::vector<std::uint8_t> got;
    std::uint8_t chunk[4096];
    while (got.size() < n) {
        // Asks only for what is still missing. For n = 5000 the first read asks for 4096 bytes and
        // the next for 904, so no byte beyond n is taken from the terminal.
        const std::size_t want = std::min(sizeof chunk, n - got.size());
        const ssize_t r = ::read(master_, chunk, want);
        if (r > 0) {
            got.insert(got.end(), chunk, chunk + r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            break;
        if (Clock::now() >= end)
            break;
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, std::min(MillisecondsLeft(end), 100));
    }
    return got;
}

std::size_t PtyPair::Queued() const
{
    int queued = 0;
    // TIOCINQ counts the bytes the slave has received but nobody has read yet. A failure counts as
    // 0, so WaitQueued keeps waiting until its limit.
    if (::ioctl(slave_, TIOCINQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<std::size_t>(queued);
}

bool PtyPair::WaitQueued(std::size_t n, std::chrono::milliseconds limit) const
{
    const auto end = Clock::now() + limit;
    // There is nothing to wait on for a queue level, so the loop checks the count every 2 ms.
    while (Queued() < n) {
        if (Clock::now() >= end)
            return false;
        ::usleep(2000);
    }
    return true;
}

std::uint32_t PtyPair::OutputSpeed() const
{
    struct termios2 tio {};
    // TCGETS2 gives the speeds as plain numbers in c_ospeed and c_ispeed rather than as
    // B-constants.
    if (::ioctl(slave_, TCGETS2, &tio) != 0)
        return 0;
    return tio.c_ospeed;
}

std::uint32_t PtyPair::InputSpeed() const
{
    struct termios2 tio {};
    if (::ioctl(slave_, TCGETS2, &tio) != 0)
        return 0;
    return tio.c_ispeed;
}
