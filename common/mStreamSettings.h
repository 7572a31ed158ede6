#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Where and how one serial port's data travels on the network: destination
// host and TCP port, block size and time-outs of the data path, the text sent
// at the head of a connection, and three switches. Stored as one line of text
// under "Remote Stream" and carried inside the port record as 184
// little-endian bytes (reals as IEEE-754 binary64):
//
//     0 host (41 bytes, zero-terminated, at most 40)   41 padding (3)
//    44 port (int32)   48 rxLen (int32)   52 padding (4)   56 timeout (real)
//    64 idText (81 bytes, zero-terminated, at most 80)  145 padding (7)
//   152 connect (real)  160 delay (real)
//   168 keepAlive  172 encrypted  176 autoConnect (int32 flags)  180 padding (4)
//
// idText is raw bytes: any byte but 0. Times are seconds.
class mStreamSettings {
public:
    static constexpr std::size_t kWireSize = 184;
    static constexpr std::size_t kHostMax = 40;
    static constexpr std::size_t kIdTextMax = 80;

    // Empty host, port 3001, rxLen 2048, timeout 0.05, empty idText,
    // connect 30, delay 0, all switches off.
    mStreamSettings();
    // host and idText are cut to 40 and 80 bytes (and end at a zero byte).
    mStreamSettings(std::string_view host, std::int32_t port, std::int32_t rxLen, double timeout,
                    std::string_view idText, double connect, double delay, std::int32_t keepAlive,
                    std::int32_t encrypted, std::int32_t autoConnect);

    // Reads "host,port,rxLen,timeout,idText,connect,delay,keepAlive,encrypted,
    // autoConnect". Every field is taken from the text: fields the text does
    // not supply read as empty, so numbers become 0 and switches off (not the
    // defaults). A switch is on only for the exact text "ON". Fields after the
    // tenth are ignored. host is cut to 40 bytes, idText is unescaped and then
    // cut to 80.
    static mStreamSettings Parse(std::string_view text);

    // "%s,%d,%ld,%.6f,%s,%.2f,%.6f,%s,%s,%s" with idText escaped and switches
    // as "ON" / "OFF". Reals always use a decimal point, whatever the
    // process's locale.
    std::string Format() const;

    // host and idText as texts, the integers, the reals by exact value and the
    // switches by their whole 32-bit values; padding ignored.
    bool Equals(const mStreamSettings& other) const;
    bool Differs(const mStreamSettings& other) const { return !Equals(other); }

    std::string host() const;
    std::int32_t port() const { return port_; }
    std::int32_t rxLen() const { return rxLen_; }
    double timeout() const { return timeout_; }
    std::string idText() const;
    double connect() const { return connect_; }
    double delay() const { return delay_; }
    std::int32_t keepAlive() const { return keepAlive_; }
    std::int32_t encrypted() const { return encrypted_; }
    std::int32_t autoConnect() const { return autoConnect_; }

    // Bytes 0x00-0x1F become a backslash and two decimal digits ("\\%02d"), a
    // backslash becomes two, and a comma becomes "\44" so that it cannot end
    // the field of the text form; every other byte is copied.
    static std::string EscapeText(std::string_view text);
    // "\\\\" gives one backslash; a backslash and two more bytes d1 d2 give
    // the byte (d1 * 10 + d2 - 528) mod 256; other bytes are copied.
    static std::string UnescapeText(std::string_view text);

    // Wire form: every field at its offset, padding written as 0 and ignored
    // when read; texts read up to their first zero byte, never past 40 / 80.
    void Store(std::span<std::uint8_t, kWireSize> out) const;
    static mStreamSettings Load(std::span<const std::uint8_t, kWireSize> in);

private:
    static void CheckLayout();

    char host_[kHostMax + 1] = {};
    std::uint8_t pad41_[3] = {};
    std::int32_t port_ = 3001;
    std::int32_t rxLen_ = 2048;
    std::uint8_t pad52_[4] = {};
    double timeout_ = 0.05;
    char idText_[kIdTextMax + 1] = {};
    std::uint8_t pad145_[7] = {};
    double connect_ = 30.0;
    double delay_ = 0.0;
    std::int32_t keepAlive_ = 0;
    std::int32_t encrypted_ = 0;
    std::int32_t autoConnect_ = 0;
    std::uint8_t pad180_[4] = {};
};
