#pragma once

#include <cstddef>
#include <cstdint>

// A byte stream to a device. Time-outs and pauses are real numbers of
// seconds. The base class answers false to everything; ReadBlock and
// WritePaced are built here on the byte operations.
class mStream {
public:
    mStream() = default;
    virtual ~mStream() = default;
    mStream(const mStream&) = delete;
    mStream& operator=(const mStream&) = delete;

    // Takes one received byte. A time-out of exactly -1.0 waits without
    // limit; any other negative time-out does not wait at all.
    virtual bool ReadByte(std::uint8_t& byte, double timeout);
    // Looks at the next received byte without taking it.
    virtual bool PeekByte(std::uint8_t& byte, double timeout);
    // Writes the bytes; with delay > 0 one byte at a time, pausing delay
    // seconds after each. True when all n bytes were written.
    bool WritePaced(const std::uint8_t* bytes, std::size_t n, double timeout, double delay);
    virtual bool WriteByte(std::uint8_t byte, double timeout);
    // A negative time-out waits until the write completes.
    virtual bool Write(const std::uint8_t* bytes, std::size_t n, double timeout);
    virtual void Close();
    // Opens the device if closed; answers whether it is open.
    virtual bool Open();
    virtual bool PurgeRx();
    virtual bool PurgeTx();
    // Appends bytes to the receive buffer as if they had been received.
    virtual bool Inject(const std::uint8_t* bytes, std::size_t n);

    // Reads up to capacity bytes; the block ends when it is full or when no
    // byte arrives within timeout. True when at least one byte was read.
    bool ReadBlock(std::uint8_t* buffer, std::size_t capacity, std::size_t& count, double timeout);
};
