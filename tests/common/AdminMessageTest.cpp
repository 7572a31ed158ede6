/*
 * Tests the framing of the admin messages. Judge sorts one received buffer into a Kind by its
 * first byte and its exact length, and fills row, record or cipherText to suit. The Build
 * functions make the client messages and the status reply, and Judge and ParseStatusReply read
 * them back. The tests pin this layout: a status request is the lone byte 0x00 and a stop the lone
 * byte 0x06. A configure request is 0x02, a row byte and a 256-byte record, 258 bytes in all. An
 * upgrade is 0x03 and up to 999 bytes of text. A status reply is 0x01, a 156-byte header and 256
 * bytes per port.
 */
#include "AdminMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = AdminMessage::Kind;

// All length bytes take the fill value, then byte 0 is overwritten by the type. Message(0x02, 258)
// is 0x02 followed by 257 zeros. A length of 0 gives an empty buffer, so the type is dropped.
Bytes Message(std::uint8_t type, std::size_t length, std::uint8_t fill = 0)
{
    Bytes b(length, fill);
    if (length > 0)
        b[0] = type;
    return b;
}

// Used only in failure messages. "?" covers a value outside the listed kinds.
const char* KindName(Kind k)
{
    switch (k) {
    case Kind::Ignored: return "Ignored";
    case Kind::StatusRequest: return "StatusRequest";
    case Kind::ConfigurePort: return "ConfigurePort";
    case Kind::Upgrade: return "Upgrade";
    case Kind::StopService: return "StopService";
    }
    return "?";
}

struct JudgeCase {
    const char* what;
    Bytes bytes;
    Kind kind;
};

// Each type counts only at its exact length: 1 byte for 0x00 and 0x06, exactly 258 for 0x02, and 1
// to 1000 bytes for 0x03. Types 0x01, 0x04, 0x05, 0x07 and 0xFF are Ignored at every length tried,
// even at the configure length.
TEST(AdminMessage, JudgesTypeAndLength)
{
    const JudgeCase cases[] = {
        {"nothing", {}, Kind::Ignored},
        {"status request", {0x00}, Kind::StatusRequest},
        {"two polls in one receive", {0x00, 0x00}, Kind::Ignored},
        {"status request with a byte more", {0x00, 0x06}, Kind::Ignored},
        {"stop", {0x06}, Kind::StopService},
        {"stop of 2 bytes", {0x06, 0x06}, Kind::Ignored},
        {"stop joined to a poll", {0x06, 0x00}, Kind::Ignored},
        {"configure", Message(0x02, 258), Kind::ConfigurePort},
        {"configure of 257", Message(0x02, 257), Kind::Ignored},
        {"configure of 259", Message(0x02, 259), Kind::Ignored},
        {"configure type alone", {0x02}, Kind::Ignored},
        {"upgrade without text", {0x03}, Kind::Upgrade},
        {"upgrade", {0x03, 0x41, 0x42}, Kind::Upgrade},
        {"upgrade of 1000", Message(0x03, 1000, 0x5A), Kind::Upgrade},
        {"upgrade of 1001 (never one receive)", Message(0x03, 1001, 0x5A), Kind::Ignored},
        {"status reply sent to the service", {0x01}, Kind::Ignored},
        {"type 4", {0x04}, Kind::Ignored},
        {"type 5", {0x05}, Kind::Ignored},
        {"type 7", {0x07}, Kind::Ignored},
        {"type 0xFF", {0xFF}, Kind::Ignored},
        {"type 4 of configure length", Message(0x04, 258), Kind::Ignored},
        {"type 0xFF of configure length", Message(0xFF, 258), Kind::Ignored},
    };
    // EXPECT rather than ASSERT, so every wrong case is reported in one run.
    for (const JudgeCase& c : cases) {
        const AdminMessage::Request r = AdminMessage::Judge(c.bytes);
        EXPECT_EQ(r.kind, c.kind) << c.what << ": got " << KindName(r.kind);
    }
}

TEST(AdminMessage, UpgradeCarriesEverythingAfterTheType)
{
    const Bytes empty = {0x03};
    EXPECT_EQ(AdminMessage::Judge(empty).cipherText.size(), 0u);

    Bytes m = Message(0x03, 1000);
    // Gives each position its own byte, (i * 7) mod 256; for example i = 37 gives 259, stored as
    // 3. A ciphertext taken from the wrong offset would then differ.
    for (std::size_t i = 1; i < m.size(); ++i)
        m[i] = static_cast<std::uint8_t>(i * 7);
    const AdminMessage::Request r = AdminMessage::Judge(m);
    ASSERT_EQ(r.kind, Kind::Upgrade);
    EXPECT_EQ(Bytes(r.cipherText.begin(), r.cipherText.end()), Bytes(m.begin() + 1, m.end()));
}

mKIVPortRecord SampleRecord()
{
    mKIVPortRecord r;
    r.SetName("COM12");
    r.SetEnabled(1);
    r.SetSerial(mSerialSettings(57600, 7, 'O', 2, 1, 1, 0, 1));
    r.SetStream(mStreamSettings("host.example", 4100, 1024, 0.5, "id,1", 10.0, 0.25, 1, 0, 1));
    return r;
}

// Byte 1, the worker, the padding, the counters and the state of a received
// record do not matter: the request reads as the one built with zeros there.
TEST(AdminMessage, ConfigureTakesTheRecordAndIgnoresTheRest)
{
    const mKIVPortRecord sent = SampleRecord();
    // The request is 0x02, the row, and then the record's 256-byte ToBytes form unchanged; the
    // checks below compare it byte for byte.
    const Bytes clean = AdminMessage::BuildConfigureRequest(0, sent);
    ASSERT_EQ(clean.size(), 258u);
    EXPECT_EQ(clean[0], 0x02);
    EXPECT_EQ(clean[1], 0);
    const auto record = sent.ToBytes();
    EXPECT_EQ(Bytes(clean.begin() + 2, clean.end()), Bytes(record.begin(), record.end()));

    // Offsets below are into the record, hence the 2 added for the type and row bytes. The name
    // "COM12" takes record bytes 0 to 4 and its terminator byte 5, so bytes 6 to 20 follow the
    // terminator.
    Bytes junk = clean;
    junk[1] = 0xC3;
    for (const std::size_t at : {21u, 22u, 23u, 35u})
        junk[2 + at] = 0xA5;
    for (std::size_t at = 52; at < 64; ++at) // serialStatus
        junk[2 + at] = 0x5A;
    for (std::size_t at : {105u, 106u, 107u, 116u, 117u, 118u, 119u, 209u, 210u, 215u, 244u, 247u})
        junk[2 + at] = 0xEE; // stream padding
    for (std::size_t at = 248; at < 256; ++at) // state and worker
        junk[2 + at] = 0x77;
    // The name's bytes after its terminator too.
    for (std::size_t at = 6; at < 21; ++at)
        junk[2 + at] = 'x';

    const AdminMessage::Request a = AdminMessage::Judge(clean);
    const AdminMessage::Request b = AdminMessage::Judge(junk);
    ASSERT_EQ(a.kind, Kind::ConfigurePort);
    ASSERT_EQ(b.kind, Kind::ConfigurePort);
    // The row is taken from byte 1 whatever it holds; 0xC3 is 195.
    EXPECT_EQ(b.row, 0xC3);
    EXPECT_EQ(b.record.name(), "COM12");
    EXPECT_EQ(b.record.enabled(), 1);
    EXPECT_TRUE(b.record.serial().Equals(sent.serial()));
    EXPECT_TRUE(b.record.stream().Equals(sent.stream()));
    // The worker reads back as 0 even though its bytes were set to 0x77.
    EXPECT_EQ(b.record.worker(), 0u);
    // What the service takes from the record is the same either way.
    EXPECT_EQ(a.record.name(), b.record.name());
    EXPECT_EQ(a.record.enabled(), b.record.enabled());
    EXPECT_EQ(a.record.serial().Format(), b.record.serial().Format());
    EXPECT_EQ(a.record.stream().Format(), b.record.stream().Format());
}

// A row up to 200 travels in byte 1. Upgrade text is capped at 999 bytes so that the whole message
// fits in 1000. Longer text gives an empty vector, and empty text gives the lone type byte.
TEST(AdminMessage, ClientMessages)
{
    EXPECT_EQ(AdminMessage::BuildStatusRequest(), Bytes{0x00});
    EXPECT_EQ(AdminMessage::BuildStopRequest(), Bytes{0x06});
    EXPECT_EQ(AdminMessage::Judge(AdminMessage::BuildStatusRequest()).kind, Kind::StatusRequest);
    EXPECT_EQ(AdminMessage::Judge(AdminMessage::BuildStopRequest()).kind, Kind::StopService);

    const Bytes configure = AdminMessage::BuildConfigureRequest(200, SampleRecord());
    EXPECT_EQ(configure[1], 200);
    EXPECT_EQ(AdminMessage::Judge(configure).row, 200);

    const Bytes text(999, 0x42);
    const Bytes upgrade = AdminMessage::BuildUpgradeRequest(text);
    ASSERT_EQ(upgrade.size(), 1000u);
    EXPECT_EQ(upgrade[0], 0x03);
    EXPECT_EQ(Bytes(upgrade.begin() + 1, upgrade.end()), text);
    EXPECT_EQ(AdminMessage::Judge(upgrade).kind, Kind::Upgrade);
    // 1000 bytes of ciphertext would not arrive in one receive.
    EXPECT_TRUE(AdminMessage::BuildUpgradeRequest(Bytes(1000, 0x42)).empty());
    EXPECT_EQ(AdminMessage::BuildUpgradeRequest({}), Bytes{0x03});
}

mKIVStatusHeader SampleHeader()
{
    return mKIVStatusHeader(OsVersionRecord::FromTexts("6.8", "NAME=Test\n"), 0x00010002, 0x00030004);
}

// For k ports the reply is 157 + 256 * k bytes: the header at bytes 1 to 156 and port i at 157 +
// 256 * i. With 7 ports that is 157 + 1792 = 1949.
TEST(AdminMessage, StatusReplyRoundTrip)
{
    for (const std::size_t k : {0u, 1u, 7u, 9u}) {
        std::vector<mKIVPortRecord> ports(k);
        for (std::size_t i = 0; i < k; ++i) {
            ports[i] = SampleRecord();
            ports[i].SetName("COM" + std::to_string(i + 1));
            // The status and the state (cycling 0, 1, 2) differ between ports, so a port read from
            // the wrong slot shows up.
            ports[i].SetSerialStatus(mSerialStatus(1, static_cast<std::uint32_t>(i * 1000), 7));
            ports[i].SetState(static_cast<std::int32_t>(i % 3));
        }
        const Bytes reply = AdminMessage::BuildStatusReply(SampleHeader(), ports);
        ASSERT_EQ(reply.size(), 157 + 256 * k);
        EXPECT_EQ(reply[0], 0x01);
        // Turns the header's ToBytes result into a Bytes so it can be compared with the slice.
        EXPECT_EQ(Bytes(reply.begin() + 1, reply.begin() + 157), [] {
            const auto h = SampleHeader().ToBytes();
            return Bytes(h.begin(), h.end());
        }());

        AdminMessage::StatusReply parsed;
        ASSERT_TRUE(AdminMessage::ParseStatusReply(reply, parsed)) << k;
        EXPECT_EQ(parsed.header.ToBytes(), SampleHeader().ToBytes());
        ASSERT_EQ(parsed.ports.size(), k);
        for (std::size_t i = 0; i < k; ++i) {
            EXPECT_EQ(parsed.ports[i].ToBytes(), ports[i].ToBytes()) << i;
            const auto at = reply.begin() + 157 + 256 * static_cast<std::ptrdiff_t>(i);
            const auto r = ports[i].ToBytes();
            EXPECT_EQ(Bytes(at, at + 256), Bytes(r.begin(), r.end())) << i;
        }
    }
}

struct ReplyCase {
    const char* what;
    Bytes bytes;
    bool accepted;
};

// A reply is accepted only at 157 + 256 * k bytes with type 0x01. So 157 (k = 0) and 413 (k = 1)
// pass, 2205 = 157 + 8 * 256 and 2461 = 157 + 9 * 256 pass, and the lengths one byte off are
// refused.
TEST(AdminMessage, StatusReplyOnlyOfAFittingLength)
{
    const ReplyCase cases[] = {
        {"empty", {}, false},
        {"type alone", {0x01}, false},
        {"156", Message(0x01, 156), false},
        {"157", Message(0x01, 157), true},
        {"158", Message(0x01, 158), false},
        {"412", Message(0x01, 412), false},
        {"413", Message(0x01, 413), true},
        {"414", Message(0x01, 414), false},
        {"8 ports (2205)", Message(0x01, 2205), true},
        {"9 ports (2461)", Message(0x01, 2461), true},
        {"wrong type", Message(0x00, 157), false},
        {"acknowledgement", {0x03}, false},
    };
    for (const ReplyCase& c : cases) {
        AdminMessage::StatusReply parsed;
        // Three ports are already there before parsing, so an accepted 157-byte reply must leave
        // none. Parsing has to replace the list, not add to it.
        parsed.ports.resize(3);
        EXPECT_EQ(AdminMessage::ParseStatusReply(c.bytes, parsed), c.accepted) << c.what;
        if (c.accepted) {
            // For example, 2461 bytes give (2461 - 157) / 256 = 9 ports.
            EXPECT_EQ(parsed.ports.size(), (c.bytes.size() - 157) / 256) << c.what;
        }
    }
}

// The acknowledgement is exactly the one byte 0x03; a longer buffer or another type is not one.
TEST(AdminMessage, UpgradeAcknowledgement)
{
    EXPECT_EQ(AdminMessage::BuildUpgradeAcknowledgement(), Bytes{0x03});
    EXPECT_TRUE(AdminMessage::IsUpgradeAcknowledgement(Bytes{0x03}));
    EXPECT_FALSE(AdminMessage::IsUpgradeAcknowledgement(Bytes{0x03, 0x03}));
    EXPECT_FALSE(AdminMessage::IsUpgradeAcknowledgement(Bytes{0x01}));
    EXPECT_FALSE(AdminMessage::IsUpgradeAcknowledgement(Bytes{}));
}

} // namespace
