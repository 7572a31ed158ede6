/*
 * Gives every stream operation a default that fails or does nothing, so a subclass overrides only
 * what its device supports, and builds paced writing and block reading on the overridable byte
 * calls.
 */
#include "mStream.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace {

// delay seconds as whole milliseconds, truncated; held within a range that
// a sleep can take.
std::chrono::milliseconds DelayMilliseconds(double delay)
{
    const double ms = std::floor(delay * 1000.0);
    constexpr double kLongest = 1.0e12; // some 31 years
    // The negated test also sends NaN, zero and negative delays to 0 ms.
    if (!(ms > 0.0))
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms < kLongest ? ms : kLongest));
}

} // namespace

bool mStream::ReadByte(std::uint8_t&, double)
{
    return false;
}

bool mStream::PeekByte(std::uint8_t&, double)
{
    return false;
}

bool mStream::WriteByte(std::uint8_t, double)
{
    return false;
}

bool mStream::Write(const std::uint8_t*, std::size_t, double)
{
    return false;
}

void mStream::Close() {}

bool mStream::Open()
{
    return false;
}

bool mStream::PurgeRx()
{
    return false;
}

bool mStream::PurgeTx()
{
    return false;
}

bool mStream::Inject(const std::uint8_t*, std::size_t)
{
    return false;
}

bool mStream::WritePaced(const std::uint8_t* bytes, std::size_t n, double timeout, double delay)
{
    // Zero, negative or NaN delay: one plain Write, no pacing.
    if (!(delay > 0.0))
        return Write(bytes, n, timeout);
    const std::chrono::milliseconds pause = DelayMilliseconds(delay);
    for (std::size_t i = 0; i < n; ++i) {
        if (!WriteByte(bytes[i], timeout))
            return false;
        // The pause follows every byte, the last too: 4 bytes at delay 0.01 take at least 40 ms.
        std::this_thread::sleep_for(pause);
    }
    return true;
}

bool mStream::ReadBlock(std::uint8_t* buffer, std::size_t capacity, std::size_t& count, double timeout)
{
    count = 0;
    // Each byte gets its own full timeout, so the block ends at the first silent gap of that
    // length or at capacity.
    while (count < capacity && ReadByte(buffer[count], timeout))
        ++count;
    return count > 0;
}
