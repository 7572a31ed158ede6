/*
 * Converts one serial port's line settings between three forms: the object, a comma-separated text
 * line (Parse, Format) and the 24-byte little-endian record (Store, Load). CheckLayout holds
 * nothing but compile-time checks that each member sits at the same offset as its field in the
 * record. Format writes the fields in the order Parse reads them. A flag leaves Format as '1' for
 * any non-zero value, and Parse reads that back as 1.
 */
#include "mSerialSettings.h"

#include "DecimalText.h"
#include "LittleEndian.h"
#include "SplitText.h"

#include <charconv>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace {

void AppendInt(std::string& out, std::int32_t value)
{
    // Sixteen bytes hold the longest int32 text, "-2147483648" at 11 characters, so to_chars
    // always succeeds here.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void AppendFlag(std::string& out, std::int32_t flag)
{
    out += ',';
    out += flag != 0 ? '1' : '0';
}

std::int32_t ReadFlag(const std::vector<std::string>& fields, std::size_t index)
{
    // Fields past the end of the text read as off, so callers need not check the field count.
    return index < fields.size() && fields[index] == "1" ? 1 : 0;
}

} // namespace

void mSerialSettings::CheckLayout()
{
    static_assert(std::is_standard_layout_v<mSerialSettings>);
    static_assert(std::is_trivially_copyable_v<mSerialSettings>);
    static_assert(sizeof(mSerialSettings) == kWireSize);
    static_assert(offsetof(mSerialSettings, baud_) == 0);
    static_assert(offsetof(mSerialSettings, dataBits_) == 4);
    static_assert(offsetof(mSerialSettings, parity_) == 5);
    static_assert(offsetof(mSerialSettings, stopBits_) == 6);
    static_assert(offsetof(mSerialSettings, pad7_) == 7);
    static_assert(offsetof(mSerialSettings, rts_) == 8);
    static_assert(offsetof(mSerialSettings, dtr_) == 12);
    static_assert(offsetof(mSerialSettings, ctsFlow_) == 16);
    static_assert(offsetof(mSerialSettings, dsrFlow_) == 20);
}

mSerialSettings::mSerialSettings(std::int32_t baud, std::uint8_t dataBits, char parity,
                                 std::uint8_t stopBits, std::int32_t rts, std::int32_t dtr,
                                 std::int32_t ctsFlow, std::int32_t dsrFlow)
    : baud_(baud), dataBits_(dataBits), parity_(parity), stopBits_(stopBits), rts_(rts), dtr_(dtr),
      ctsFlow_(ctsFlow), dsrFlow_(dsrFlow)
{
}

mSerialSettings mSerialSettings::Parse(std::string_view text)
{
    std::vector<std::string> fields;
    const std::size_t count = static_cast<std::size_t>(SplitText(text, ',', fields));

    mSerialSettings s;
    // Example: "19200,7,E" gives baud 19200, dataBits 7 and parity 'E', while stopBits stays 1 and
    // every flag stays off from the defaults.
    s.baud_ = ReadDecimalInt(fields[0]);
    if (count >= 2)
        s.dataBits_ = static_cast<std::uint8_t>(ReadDecimalInt(fields[1]));
    if (count >= 3 && !fields[2].empty())
        s.parity_ = fields[2][0];
    if (count >= 4)
        s.stopBits_ = static_cast<std::uint8_t>(ReadDecimalInt(fields[3]));
    s.rts_ = ReadFlag(fields, 4);
    s.dtr_ = ReadFlag(fields, 5);
    s.ctsFlow_ = ReadFlag(fields, 6);
    s.dsrFlow_ = ReadFlag(fields, 7);
    return s;
}

std::string mSerialSettings::Format() const
{
    std::string out;
    AppendInt(out, baud_);
    out += ',';
    // dataBits_ (and stopBits_ below) widen to int32 here, so they print as decimal numbers rather
    // than as characters.
    AppendInt(out, dataBits_);
    out += ',';
    out += parity_;
    out += ',';
    AppendInt(out, stopBits_);
    AppendFlag(out, rts_);
    AppendFlag(out, dtr_);
    AppendFlag(out, ctsFlow_);
    AppendFlag(out, dsrFlow_);
    return out;
}

bool mSerialSettings::Equals(const mSerialSettings& other) const
{
    // Flags compare by whole value, so 2 and 1 differ here even though Format writes both as '1'.
    return baud_ == other.baud_ && dataBits_ == other.dataBits_ && parity_ == other.parity_ &&
           stopBits_ == other.stopBits_ && rts_ == other.rts_ && dtr_ == other.dtr_ &&
           ctsFlow_ == other.ctsFlow_ && dsrFlow_ == other.dsrFlow_;
}

void mSerialSettings::Store(std::span<std::uint8_t, kWireSize> out) const
{
    PutLE32Signed(out, 0, baud_);
    out[4] = dataBits_;
    out[5] = static_cast<std::uint8_t>(parity_);
    out[6] = stopBits_;
    // The padding byte is written as 0 rather than copied from pad7_, so the record's bytes depend
    // only on the eight fields.
    out[7] = 0;
    PutLE32Signed(out, 8, rts_);
    PutLE32Signed(out, 12, dtr_);
    PutLE32Signed(out, 16, ctsFlow_);
    PutLE32Signed(out, 20, dsrFlow_);
}

mSerialSettings mSerialSettings::Load(std::span<const std::uint8_t, kWireSize> in)
{
    return mSerialSettings(GetLE32Signed(in, 0), in[4], static_cast<char>(in[5]), in[6],
                           GetLE32Signed(in, 8), GetLE32Signed(in, 12), GetLE32Signed(in, 16),
                           GetLE32Signed(in, 20));
}
