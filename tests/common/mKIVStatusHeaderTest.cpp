/*
 * Checks the fixed-size status header byte by byte: the OS record's five little-endian words at
 * offsets 0 to 19, a text field from 20 to 147 padded with zeros, and the two version words from
 * 148. Round trips go through ToBytes, FromBytes and Load. The last test compares OfThisProgram
 * against GetOwnVersion and OsVersionRecord::Current.
 */
#include "FileVersion.h"
#include "mKIVStatusHeader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using Bytes = std::array<std::uint8_t, mKIVStatusHeader::kWireSize>;

// Assembles four bytes low byte first, so bytes 148, 0, 0, 0 give 148 whatever the host's byte
// order.
std::uint32_t Le32(const Bytes& b, std::size_t at)
{
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

mKIVStatusHeader SampleHeader()
{
    // As the next test expects, the header text joins the quoted pretty name, ", kernel " and the
    // kernel release, and the major and minor words come from the release's leading numbers (6 and
    // 1).
    OsVersionRecord os = OsVersionRecord::FromTexts("6.1.0-18-amd64", "PRETTY_NAME=\"Debian GNU/Linux 12\"\n");
    return mKIVStatusHeader(os, 0x00020003, 0x00040005);
}

TEST(mKIVStatusHeader, FieldsAtTheirOffsetsLittleEndian)
{
    const Bytes b = SampleHeader().ToBytes();
    // The first word equals 148, which is also the offset where the version words begin.
    EXPECT_EQ(Le32(b, 0), 148u);
    EXPECT_EQ(Le32(b, 4), 6u);
    EXPECT_EQ(Le32(b, 8), 1u);
    EXPECT_EQ(Le32(b, 12), 0u);
    EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 20), "LNUX");
    const std::string text = "Debian GNU/Linux 12, kernel 6.1.0-18-amd64";
    EXPECT_EQ(std::string(b.begin() + 20, b.begin() + 20 + static_cast<std::ptrdiff_t>(text.size())), text);
    // Every byte from the end of the text up to the version words must be zero, so the stored form
    // depends only on the text.
    for (std::size_t i = 20 + text.size(); i < 148; ++i)
        ASSERT_EQ(b[i], 0) << "byte " << i;
    // Version 2.3.4.5: 00020003 and 00040005, low byte first.
    const std::uint8_t version[] = {0x03, 0x00, 0x02, 0x00, 0x05, 0x00, 0x04, 0x00};
    EXPECT_EQ(0, std::memcmp(b.data() + 148, version, sizeof version));
}

TEST(mKIVStatusHeader, LoadReadsWhatStoreWrote)
{
    const mKIVStatusHeader h = SampleHeader();
    const mKIVStatusHeader back = mKIVStatusHeader::FromBytes(h.ToBytes());
    EXPECT_EQ(back.ToBytes(), h.ToBytes());
    EXPECT_EQ(back.os().Text(), h.os().Text());
    EXPECT_EQ(back.versionMS(), 0x00020003u);
    EXPECT_EQ(back.versionLS(), 0x00040005u);
}

struct TextCase {
    const char* what;
    std::string field; // the 128 bytes as received (shorter: rest zero)
    std::string text;  // as read
};

// Bytes after the terminator mean nothing; a field without one is read to
// 127 bytes. Either way the header stores clean.
TEST(mKIVStatusHeader, TextFieldAsReceived)
{
    const TextCase cases[] = {
        {"junk after terminator", std::string("Windows\0junkjunk", 16), "Windows"},
        {"empty", std::string("\0abc", 4), ""},
        {"no terminator", std::string(128, 'T'), std::string(127, 'T')},
        {"127 and terminator", std::string(127, 'U') + '\0', std::string(127, 'U')},
    };
    for (const TextCase& c : cases) {
        Bytes in{};
        // Bytes outside the text field stay zero. A field string shorter than 128 bytes leaves the
        // rest of the field zero.
        std::memcpy(in.data() + 20, c.field.data(), c.field.size());
        const mKIVStatusHeader h = mKIVStatusHeader::Load(in);
        EXPECT_EQ(h.os().Text(), c.text) << c.what;
        const Bytes out = h.ToBytes();
        // Zeros after the read text's length show that ToBytes rewrites the field rather than
        // echoing the junk that was received.
        for (std::size_t i = 20 + c.text.size(); i < 148; ++i)
            ASSERT_EQ(out[i], 0) << c.what << ": byte " << i;
    }
}

TEST(mKIVStatusHeader, WindowsRecordKeepsItsValues)
{
    Bytes in{};
    // Words in order: 148, major 5, minor 1, build 0x0A28 (2600) and platform id 2, each low byte
    // first.
    const std::uint8_t head[] = {148, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0x28, 0x0A, 0, 0, 2, 0, 0, 0};
    std::memcpy(in.data(), head, sizeof head);
    std::memcpy(in.data() + 20, "Service Pack 3", 14);
    const mKIVStatusHeader h = mKIVStatusHeader::Load(in);
    EXPECT_EQ(h.os().major, 5u);
    EXPECT_EQ(h.os().minor, 1u);
    EXPECT_EQ(h.os().build, 2600u);
    EXPECT_EQ(h.os().platformId, 2u);
    EXPECT_EQ(h.os().Text(), "Service Pack 3");
    // Comparing the whole array shows that Load keeps every word and the text as received, and
    // that ToBytes writes them back unchanged.
    EXPECT_EQ(h.ToBytes(), in);
}

// The header of a running program: this machine's record, and the
// program's version words, or 0 and 0 for a program without version
// information (the test program carries none).
TEST(mKIVStatusHeader, OfThisProgram)
{
    std::uint32_t ms = 0xFFFFFFFF, ls = 0xFFFFFFFF;
    // This is a precondition. If the program had a version note, the zeros expected below would
    // not hold.
    ASSERT_FALSE(GetOwnVersion(ms, ls)) << "the test program was given a version note";
    const mKIVStatusHeader h = mKIVStatusHeader::OfThisProgram();
    EXPECT_EQ(h.versionMS(), 0u);
    EXPECT_EQ(h.versionLS(), 0u);
    const OsVersionRecord os = OsVersionRecord::Current();
    // Compares the records byte for byte, so a difference in any field fails.
    EXPECT_EQ(0, std::memcmp(&h.os(), &os, sizeof os));
}

} // namespace
