#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Line settings of one serial port: speed, character format and the four
// modem-control options. Stored as one line of text under "Serial Port" and
// carried inside the port record as 24 little-endian bytes:
//
//   0 baud (int32)  4 dataBits (uint8)  5 parity (char)  6 stopBits (uint8)
//   7 padding       8 rts  12 dtr  16 ctsFlow  20 dsrFlow (int32 flags)
//
// Flags are 32-bit integers, non-zero meaning true; this record's own
// operations produce 0 and 1, and values handed in are kept as they are.
class mSerialSettings {
public:
    static constexpr std::size_t kWireSize = 24;

    // 9600,8,N,1 with all four options off.
    mSerialSettings() = default;
    mSerialSettings(std::int32_t baud, std::uint8_t dataBits, char parity, std::uint8_t stopBits,
                    std::int32_t rts, std::int32_t dtr, std::int32_t ctsFlow, std::int32_t dsrFlow);

    // Reads the text form "baud,dataBits,parity,stopBits,rts,dtr,ctsFlow,dsrFlow"
    // over the defaults. The first field is always read (empty reads as 0);
    // later fields keep their defaults when the text does not reach them; an
    // empty parity field keeps 'N'; a flag is on only for the exact text "1".
    // Numbers are read leniently; fields after the eighth are ignored.
    static mSerialSettings Parse(std::string_view text);

    // "%ld,%d,%c,%d,%c,%c,%c,%c": flags as '1' (non-zero) or '0'. The defaults
    // read 9600,8,N,1,0,0,0,0. Independent of the process's locale.
    std::string Format() const;

    // All eight fields, flags by their whole 32-bit values; padding ignored.
    bool Equals(const mSerialSettings& other) const;
    bool Differs(const mSerialSettings& other) const { return !Equals(other); }

    std::int32_t baud() const { return baud_; }
    std::uint8_t dataBits() const { return dataBits_; }
    char parity() const { return parity_; }
    std::uint8_t stopBits() const { return stopBits_; }
    std::int32_t rts() const { return rts_; }
    std::int32_t dtr() const { return dtr_; }
    std::int32_t ctsFlow() const { return ctsFlow_; }
    std::int32_t dsrFlow() const { return dsrFlow_; }

    // Wire form: every field at its offset, the padding byte written as 0 and
    // ignored when read.
    void Store(std::span<std::uint8_t, kWireSize> out) const;
    static mSerialSettings Load(std::span<const std::uint8_t, kWireSize> in);

private:
    static void CheckLayout();

    std::int32_t baud_ = 9600;
    std::uint8_t dataBits_ = 8;
    char parity_ = 'N';
    std::uint8_t stopBits_ = 1;
    std::uint8_t pad7_ = 0;
    std::int32_t rts_ = 0;
    std::int32_t dtr_ = 0;
    std::int32_t ctsFlow_ = 0;
    std::int32_t dsrFlow_ = 0;
};
