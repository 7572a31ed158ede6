/*
 * Converts a port record into the Configure Port dialog's texts and back again. FromRecord formats
 * each setting as text and recognises the link type from the stored ID. ApplyTo composes
 * SerialText and StreamText from the texts and hands them to the record's Parse functions. A link
 * type counts as Type 1 or Type 3 only when linkType equals their exact name in kLinkTypeNames;
 * any other text composes as Type 2.
 */
#include "ConfigPortForm.h"

#include "DecimalText.h"
#include "DisplayedId.h"

#include <algorithm>

const std::array<const char*, ConfigPortForm::kLinkTypeCount> ConfigPortForm::kLinkTypeNames = {
    "Type 1 (ENQ)", "Type 2 (STX)", "Type 3 (1.X)"};
const std::array<const char*, 8> ConfigPortForm::kBaudItems = {"115200", "57600", "38400", "19200",
                                                               "9600",   "4800",  "2400",  "1200"};
const std::array<const char*, 2> ConfigPortForm::kDataItems = {"8", "7"};
const std::array<const char*, 3> ConfigPortForm::kParityItems = {"N", "O", "E"};
const std::array<const char*, 2> ConfigPortForm::kStopItems = {"1", "2"};
const std::array<const char*, 2> ConfigPortForm::kSwitchItems = {"OFF", "ON"};

namespace {

// Indices into kLinkTypeNames, in the order of its entries.
constexpr int kType1 = 0;
constexpr int kType2 = 1;
constexpr int kType3 = 2;

const char* Switch(bool on)
{
    return on ? "ON" : "OFF";
}

std::string CommasToPoints(std::string text)
{
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

// The port digit of the greeting: for "COMn" the character 48 + n (low 8
// bits), for any other name nothing.
std::string PortDigit(std::string_view portName)
{
    if (portName.substr(0, 3) != "COM")
        return {};
    const std::int32_t number = ReadDecimalInt(portName.substr(3));
    return std::string(1, static_cast<char>(static_cast<std::uint8_t>(48 + number)));
}

} // namespace

int ConfigPortForm::LinkTypeOf(std::string_view idText)
{
    // For example, "\x02#KIV#=A|E|3|%s\x03" gives Type 2 and "\x05\x01A" gives Type 3. Both
    // "\x05\x08A|E|3|%s" and the empty text give Type 1.
    if (!idText.empty() && idText.front() != '\x05')
        return kType2;
    if (!idText.empty() && idText.find('|') == std::string_view::npos)
        return kType3;
    return kType1;
}

ConfigPortForm ConfigPortForm::FromRecord(const mKIVPortRecord& record)
{
    const mSerialSettings serial = record.serial();
    const mStreamSettings stream = record.stream();

    ConfigPortForm form;
    form.baud = std::to_string(serial.baud());
    form.data = std::to_string(serial.dataBits());
    // A zero parity byte gives the empty text, as "%c" would end a C string.
    form.parity = serial.parity() == '\0' ? std::string{} : std::string(1, serial.parity());
    form.stop = std::to_string(serial.stopBits());
    form.rts = Switch(serial.rts() != 0);
    form.dtr = Switch(serial.dtr() != 0);
    form.ctsFlow = Switch(serial.ctsFlow() != 0);
    form.dsrFlow = Switch(serial.dsrFlow() != 0);

    form.host = stream.host();
    form.port = std::to_string(stream.port());
    form.rxLen = std::to_string(stream.rxLen());
    form.timeout = FormatFixed(stream.timeout(), 3);
    form.connect = FormatFixed(stream.connect(), 2);
    form.delay = FormatFixed(stream.delay(), 3);
    form.keepAlive = Switch(stream.keepAlive() != 0);

    const std::string idText = stream.idText();
    form.linkType = kLinkTypeNames[static_cast<std::size_t>(LinkTypeOf(idText))];
    form.id = DisplayedId(idText);

    form.encrypted = stream.encrypted() != 0;
    form.autoConnect = stream.autoConnect() != 0;
    form.enabled = record.enabled() != 0;
    return form;
}

std::string ConfigPortForm::SerialText() const
{
    auto flag = [](const std::string& text) { return text == "ON" ? '1' : '0'; };
    // For example, 9600, 8, N, 1 with only RTS on gives "9600,8,N,1,1,0,0,0".
    std::string text = baud + ',' + data + ',' + parity + ',' + stop;
    for (const std::string* option : {&rts, &dtr, &ctsFlow, &dsrFlow}) {
        text += ',';
        text += flag(*option);
    }
    return text;
}

std::string ConfigPortForm::StreamText(std::string_view portName) const
{
    // head ends with a comma, so the ID field follows directly after it.
    const std::string head = CommasToPoints(host) + ',' + CommasToPoints(port) + ',' + CommasToPoints(rxLen) + ',' +
                             CommasToPoints(timeout) + ',';
    const std::string connectText = CommasToPoints(connect);
    const std::string delayText = CommasToPoints(delay);

    // The doubled comma leaves the ID field empty, and the encryption field is OFF here whatever
    // encrypted holds.
    if (id.empty())
        return head + ',' + connectText + ',' + delayText + ',' + keepAlive + ",OFF," + Switch(autoConnect);

    std::string ident = CommasToPoints(id);
    // Type 1, Type 2 and any other typed text get "|", an "E" when encrypted, "|", the port digit
    // and "|%s". For example, ID "AB" on COM3, encrypted, becomes "AB|E|3|%s".
    if (linkType != kLinkTypeNames[kType3]) {
        ident += '|';
        if (encrypted)
            ident += 'E';
        ident += '|';
        ident += PortDigit(portName);
        ident += "|%s";
    }

    std::string field;
    if (linkType == kLinkTypeNames[kType1] || linkType == kLinkTypeNames[kType3]) {
        field = '\x05';
        // The length byte counts the wrapped ID and keeps only its low 8 bits; "AB|E|3|%s" gives
        // 9.
        field += static_cast<char>(static_cast<std::uint8_t>(ident.size()));
        field += ident;
    } else {
        // Any linkType text other than the Type 1 and Type 3 names composes in this STX shape.
        field = "\x02#KIV#=" + ident + '\x03';
    }
    // Escaped, so that every byte of the field (control bytes, a length byte
    // that happens to be ',' or '\') reads back as composed.
    return head + mStreamSettings::EscapeText(field) + ',' + connectText + ',' + delayText + ',' + keepAlive + ',' +
           Switch(encrypted) + ',' + Switch(autoConnect);
}

void ConfigPortForm::ApplyTo(mKIVPortRecord& record) const
{
    record.SetEnabled(enabled ? 1 : 0);
    // Both texts go through the record's own parsers; StreamText takes its port digit from the
    // record's name.
    record.SetSerial(mSerialSettings::Parse(SerialText()));
    record.SetStream(mStreamSettings::Parse(StreamText(record.name())));
}
