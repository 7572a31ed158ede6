// The Configure Port dialog's values apart from its widgets: what it shows
// for a record and what OK writes back, byte for byte.
#include "ConfigPortForm.h"

#include "PrintableBytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Builds a record in which every field has a distinct value, so FromRecord has something to show
// and ApplyTo can be checked for leaving the other fields alone. Only the name, the ID text and
// the encrypted switch vary between callers.
mKIVPortRecord Record(const std::string& name, const std::string& idText, bool encrypted = false)
{
    mKIVPortRecord r;
    r.SetName(name);
    r.SetEnabled(1);
    // The four trailing flags 1,0,1,0 are what ShowsTheRecord expects as RTS ON, DTR OFF, CTS flow
    // ON and DSR flow OFF.
    r.SetSerial(mSerialSettings(38400, 7, 'O', 2, 1, 0, 1, 0));
    // ApplyTo must not touch this status; WritesTheSerialAndDestinationTexts reads the 200 back
    // through sent().
    r.SetSerialStatus(mSerialStatus(1, 100, 200));
    // The ninth argument is the encrypted switch. The numbers 0.25, 12.5 and 0.005 come back from
    // FromRecord as "0.250", "12.50" and "0.005".
    r.SetStream(mStreamSettings("host.example", 4001, 512, 0.25, idText, 12.5, 0.005, 1, encrypted ? 1 : 0, 1));
    // State 2 is checked after ApplyTo to show that the form leaves it alone.
    r.SetState(2);
    return r;
}

// The form the dialog shows for a record, with the ID and link type changed
// as an administrator would.
ConfigPortForm Edited(const mKIVPortRecord& r, const std::string& id, int linkType, bool encrypted)
{
    // Starting from FromRecord keeps every other field at the record's values. linkType must index
    // kLinkTypeNames, so it stays within 0 to 2 here.
    ConfigPortForm form = ConfigPortForm::FromRecord(r);
    form.id = id;
    form.linkType = ConfigPortForm::kLinkTypeNames[linkType];
    form.encrypted = encrypted;
    return form;
}

TEST(ConfigPortForm, ShowsTheRecord)
{
    // The stored ID text carries framing around the ID; FromRecord shows only the "XY" inside it
    // and recognises the link type from the rest.
    const ConfigPortForm form = ConfigPortForm::FromRecord(Record("COM3", "\x05\x09XY|E|3|%s"s, true));
    EXPECT_EQ(form.baud, "38400");
    EXPECT_EQ(form.data, "7");
    EXPECT_EQ(form.parity, "O");
    EXPECT_EQ(form.stop, "2");
    EXPECT_EQ(form.rts, "ON");
    EXPECT_EQ(form.dtr, "OFF");
    EXPECT_EQ(form.ctsFlow, "ON");
    EXPECT_EQ(form.dsrFlow, "OFF");
    EXPECT_EQ(form.host, "host.example");
    EXPECT_EQ(form.port, "4001");
    EXPECT_EQ(form.rxLen, "512");
    // The time-out is shown with three decimals and the connect time with two, whatever precision
    // the record holds.
    EXPECT_EQ(form.timeout, "0.250");
    EXPECT_EQ(form.connect, "12.50");
    EXPECT_EQ(form.delay, "0.005");
    EXPECT_EQ(form.keepAlive, "ON");
    EXPECT_EQ(form.id, "XY");
    EXPECT_EQ(form.linkType, "Type 1 (ENQ)");
    EXPECT_TRUE(form.encrypted);
    EXPECT_TRUE(form.autoConnect);
    EXPECT_TRUE(form.enabled);
}

TEST(ConfigPortForm, RecognisesTheLinkType)
{
    // The expected number indexes kLinkTypeNames. An empty ID text counts as type 0, while text of
    // no recognised form, such as "ABC", counts as type 1.
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 0}, {"\x05\x09XY|E|3|%s"s, 0}, {"\x02#KIV#=XY||3|%s\x03"s, 1}, {"ABC", 1}, {"\x05\x02XY"s, 2},
        {"\x05"s, 2},
    };
    for (const auto& [idText, type] : cases)
        EXPECT_EQ(ConfigPortForm::LinkTypeOf(idText), type) << Printable(idText);
}

TEST(ConfigPortForm, ComposesEachLinkTypeAndReadsItBack)
{
    struct Case {
        const char* port;
        const char* id;
        int linkType;
        bool encrypted;
        std::string stored;
    };
    // Each case is composed by ApplyTo and then recognised again by FromRecord, so the two must
    // agree for every link type and port name.
    const std::vector<Case> cases = {
        {"COM3", "XY", 0, true, "\x05\x09XY|E|3|%s"s},
        {"COM3", "XY", 0, false, "\x05\x08XY||3|%s"s},
        {"COM3", "XY", 1, false, "\x02#KIV#=XY||3|%s\x03"s},
        {"COM3", "XY", 1, true, "\x02#KIV#=XY|E|3|%s\x03"s},
        {"COM3", "XY", 2, true, "\x05\x02XY"s},
        {"COM12", "XY", 0, false, "\x05\x08XY||<|%s"s},   // 48 + 12 is '<'
        {"ttyS0", "XY", 1, false, "\x02#KIV#=XY|||%s\x03"s}, // no digit for other names
        {"COM3", "A,B", 2, false, "\x05\x03" "A.B"s},
    };
    for (const Case& c : cases) {
        // The record starts with an empty ID text, so only what ApplyTo composes ends up stored.
        mKIVPortRecord r = Record(c.port, "");
        Edited(r, c.id, c.linkType, c.encrypted).ApplyTo(r);
        EXPECT_EQ(Printable(r.stream().idText()), Printable(c.stored)) << c.port << " " << c.id;
        EXPECT_EQ(r.stream().encrypted(), c.encrypted ? 1 : 0);

        const ConfigPortForm reopened = ConfigPortForm::FromRecord(r);
        EXPECT_EQ(reopened.linkType, ConfigPortForm::kLinkTypeNames[c.linkType]) << Printable(c.stored);
        // A comma typed in the ID is stored as a full stop, so reopening shows "A.B" rather than
        // what was typed.
        EXPECT_EQ(reopened.id, std::string(c.id) == "A,B" ? "A.B" : c.id);
    }
}

TEST(ConfigPortForm, IdsThatTheTextFormWouldBreakSurviveWhole)
{
    // 37 characters wrap to 44, which puts ',' into the length byte; 85 wrap
    // to 92, which puts '\' there; a backslash in the ID would start an
    // escape in the text form.
    const std::vector<std::string> ids = {std::string(37, 'a'), std::string(85, 'b'), "C:\\path\\x"};
    for (const std::string& id : ids) {
        mKIVPortRecord r = Record("COM3", "");
        Edited(r, id, 0, true).ApplyTo(r);
        // The wrapped text is the ID followed by the encrypted type-0 suffix for COM3.
        const std::string wrapped = id + "|E|3|%s";
        // The length byte is the wrapped size: for "C:\path\x" the 9 characters plus 7 of suffix
        // give 16.
        std::string expected = "\x05"s + static_cast<char>(wrapped.size()) + wrapped;
        // The stored ID text is capped at kIdTextMax, so the expected value is cut the same way
        // when the wrapped ID is longer.
        expected.resize(std::min<std::size_t>(expected.size(), mStreamSettings::kIdTextMax));
        EXPECT_EQ(Printable(r.stream().idText()), Printable(expected)) << id;
        // Fields after the ID text must still read their own values; this is where a broken text
        // form would show.
        EXPECT_EQ(r.stream().host(), "host.example") << "later fields shifted for " << id;
        EXPECT_EQ(r.stream().autoConnect(), 1) << id;
    }
}

TEST(ConfigPortForm, WritesTheSerialAndDestinationTexts)
{
    mKIVPortRecord r = Record("COM3", "");
    ConfigPortForm form = ConfigPortForm::FromRecord(r);
    form.baud = "";         // a stored rate that is not in the list
    form.rts = "on";        // only "ON" turns a flag on
    form.dsrFlow = "ON";
    form.host = "10,0,0,1";
    form.timeout = "0,5";
    form.connect = "3";
    form.delay = "";
    form.id = "";
    form.encrypted = true;  // not stored without an ID
    form.enabled = false;
    // The empty baud stays empty, and lower-case "on" counts as off for RTS. DSR flow set to "ON"
    // gives the final 1.
    EXPECT_EQ(form.SerialText(), ",7,O,2,0,0,1,1");
    // Commas in the host and the time-out become full stops, and the empty delay stays empty. The
    // ID field is empty and the encrypted switch reads OFF despite the checkbox.
    EXPECT_EQ(form.StreamText("COM3"), "10.0.0.1,4001,512,0.5,,3,,ON,OFF,ON");

    form.ApplyTo(r);
    EXPECT_EQ(r.enabled(), 0);
    // Once stored, the empty baud formats as 0.
    EXPECT_EQ(r.serial().Format(), "0,7,O,2,0,0,1,1");
    // The stored record formats the time-out and the delay with six decimals and the connect time
    // with two, so the empty delay becomes 0.000000.
    EXPECT_EQ(r.stream().Format(), "10.0.0.1,4001,512,0.500000,,3.00,0.000000,ON,OFF,ON");
    // Everything else of the record stays.
    EXPECT_EQ(r.name(), "COM3");
    // Name, status and state are not on the form; ApplyTo must leave them exactly as Record set
    // them.
    EXPECT_EQ(r.serialStatus().sent(), 200u);
    EXPECT_EQ(r.state(), 2);
}

TEST(ConfigPortForm, AnyOtherLinkTypeTextComposesAsStx)
{
    mKIVPortRecord r = Record("COM1", "");
    ConfigPortForm form = ConfigPortForm::FromRecord(r);
    form.id = "Q";
    // A link-type text missing from kLinkTypeNames falls to the STX form; the digit before %s
    // follows COM1's number.
    form.linkType = "typed";
    form.ApplyTo(r);
    EXPECT_EQ(Printable(r.stream().idText()), Printable("\x02#KIV#=Q||1|%s\x03"s));
}

} // namespace
