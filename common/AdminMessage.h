#pragma once

#include "mKIVPortRecord.h"
#include "mKIVStatusHeader.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The messages of the administration protocol over TCP. A message has no
// header, length or terminator: its first byte is its type, and a receiver
// takes the bytes of one receive as one message (nothing is reassembled).
//
//   to the service    0x00 status request    exactly 1 byte
//                     0x02 configure port    exactly 258: row index, port record
//                     0x03 upgrade request   1 + ciphertext (at most 999)
//                     0x06 stop service      exactly 1 byte
//   to the console    0x01 status reply      157 + 256 x k: header, k records
//                     0x03 upgrade acknowledgement, exactly 1 byte
//
// Anything else (other types, other lengths) is not a message and is ignored.
// The functions here are pure: they judge or build bytes and nothing more.
class AdminMessage {
public:
    static constexpr std::uint8_t kStatusRequest = 0x00;
    static constexpr std::uint8_t kStatusReply = 0x01;
    static constexpr std::uint8_t kConfigurePort = 0x02;
    static constexpr std::uint8_t kUpgrade = 0x03; // request, and its acknowledgement
    static constexpr std::uint8_t kStopService = 0x06;

    static constexpr std::size_t kConfigureSize = 2 + mKIVPortRecord::kWireSize; // 258
    static constexpr std::size_t kConfigureRecordAt = 2;
    static constexpr std::size_t kStatusHeaderAt = 1;
    static constexpr std::size_t kStatusRecordsAt = 1 + mKIVStatusHeader::kWireSize; // 157
    // The service receives at most this many bytes at once, so no message to
    // it is longer; an upgrade request carries at most 999 bytes of ciphertext.
    static constexpr std::size_t kMaxToService = 1000;
    static constexpr std::size_t kMaxUpgradeCipherText = kMaxToService - 1;

    enum class Kind { Ignored, StatusRequest, ConfigurePort, Upgrade, StopService };

    // A message to the service, as judged.
    struct Request {
        Kind kind = Kind::Ignored;
        std::uint8_t row = 0;        // ConfigurePort: the sender's row index of the port
        mKIVPortRecord record;       // ConfigurePort: worker and padding dropped
        std::span<const std::uint8_t> cipherText; // Upgrade: a view into the judged bytes
    };

    // Judges the bytes of one receive of the service: a status request or a
    // stop only with exactly 1 byte, a configure request only with exactly
    // 258, an upgrade request with any length up to 1000 (possibly with no
    // ciphertext). Everything else, the empty input and input longer than
    // 1000 bytes included, is Ignored.
    static Request Judge(std::span<const std::uint8_t> bytes);

    // The messages a client sends.
    static std::vector<std::uint8_t> BuildStatusRequest();
    static std::vector<std::uint8_t> BuildConfigureRequest(std::uint8_t row, const mKIVPortRecord& record);
    static std::vector<std::uint8_t> BuildStopRequest();
    // Empty when the ciphertext is longer than 999 bytes: it could not
    // arrive in one receive.
    static std::vector<std::uint8_t> BuildUpgradeRequest(std::span<const std::uint8_t> cipherText);

    // The messages the service sends.
    static std::size_t StatusReplySize(std::size_t ports) { return kStatusRecordsAt + ports * mKIVPortRecord::kWireSize; }
    static std::vector<std::uint8_t> BuildStatusReply(const mKIVStatusHeader& header,
                                                      std::span<const mKIVPortRecord> ports);
    static std::vector<std::uint8_t> BuildUpgradeAcknowledgement();

    // A status reply as a client reads it: accepted only when the type is
    // 0x01 and the length is 157 + 256 x k for some k >= 0.
    struct StatusReply {
        mKIVStatusHeader header;
        std::vector<mKIVPortRecord> ports;
    };
    static bool ParseStatusReply(std::span<const std::uint8_t> bytes, StatusReply& out);

    static bool IsUpgradeAcknowledgement(std::span<const std::uint8_t> bytes);
};
