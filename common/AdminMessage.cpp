/*
 * Judges and builds the administration messages at the offsets declared in AdminMessage.h. Judge
 * classifies one receive of the service, the Build functions lay out each message, and
 * ParseStatusReply and IsUpgradeAcknowledgement read the service's replies back.
 */
#include "AdminMessage.h"

AdminMessage::Request AdminMessage::Judge(std::span<const std::uint8_t> bytes)
{
    Request r;
    // Empty input and input over 1000 bytes return the default Request, whose kind is Ignored.
    if (bytes.empty() || bytes.size() > kMaxToService)
        return r;
    switch (bytes[0]) {
    case kStatusRequest:
        if (bytes.size() == 1)
            r.kind = Kind::StatusRequest;
        break;
    case kConfigurePort:
        if (bytes.size() == kConfigureSize) {
            r.kind = Kind::ConfigurePort;
            r.row = bytes[1];
            // The length was checked as 258 just above, so the fixed subspan of 256 bytes starting
            // at offset 2 ends exactly at the last byte.
            r.record = mKIVPortRecord::Load(bytes.subspan<kConfigureRecordAt, mKIVPortRecord::kWireSize>());
        }
        break;
    case kUpgrade:
        // Any length from 1 to 1000 is accepted. A single byte gives an empty cipherText, and
        // cipherText points into the caller's bytes, so it must not outlive them.
        r.kind = Kind::Upgrade;
        r.cipherText = bytes.subspan(1);
        break;
    case kStopService:
        if (bytes.size() == 1)
            r.kind = Kind::StopService;
        break;
    default:
        break;
    }
    return r;
}

std::vector<std::uint8_t> AdminMessage::BuildStatusRequest()
{
    return {kStatusRequest};
}

std::vector<std::uint8_t> AdminMessage::BuildConfigureRequest(std::uint8_t row, const mKIVPortRecord& record)
{
    std::vector<std::uint8_t> out(kConfigureSize);
    out[0] = kConfigurePort;
    out[1] = row;
    // Store writes the record straight into out, at offsets 2 to 257.
    record.Store(std::span(out).subspan<kConfigureRecordAt, mKIVPortRecord::kWireSize>());
    return out;
}

std::vector<std::uint8_t> AdminMessage::BuildStopRequest()
{
    return {kStopService};
}

std::vector<std::uint8_t> AdminMessage::BuildUpgradeRequest(std::span<const std::uint8_t> cipherText)
{
    // The empty result is not a message: Judge would ignore it.
    if (cipherText.size() > kMaxUpgradeCipherText)
        return {};
    std::vector<std::uint8_t> out;
    out.reserve(1 + cipherText.size());
    out.push_back(kUpgrade);
    out.insert(out.end(), cipherText.begin(), cipherText.end());
    return out;
}

std::vector<std::uint8_t> AdminMessage::BuildStatusReply(const mKIVStatusHeader& header,
                                                         std::span<const mKIVPortRecord> ports)
{
    // With two ports the reply is 157 + 2 x 256 = 669 bytes.
    std::vector<std::uint8_t> out(StatusReplySize(ports.size()));
    const std::span<std::uint8_t> bytes(out);
    bytes[0] = kStatusReply;
    header.Store(bytes.subspan<kStatusHeaderAt, mKIVStatusHeader::kWireSize>());
    for (std::size_t i = 0; i < ports.size(); ++i)
        ports[i].Store(bytes.subspan(kStatusRecordsAt + i * mKIVPortRecord::kWireSize)
                           .first<mKIVPortRecord::kWireSize>());
    return out;
}

std::vector<std::uint8_t> AdminMessage::BuildUpgradeAcknowledgement()
{
    return {kUpgrade};
}

bool AdminMessage::ParseStatusReply(std::span<const std::uint8_t> bytes, StatusReply& out)
{
    // The size test comes first so that bytes[0] is never read from an empty span. A partial
    // record fails the remainder test: 157 + 300 bytes leaves 300 % 256 = 44.
    if (bytes.size() < kStatusRecordsAt || bytes[0] != kStatusReply ||
        (bytes.size() - kStatusRecordsAt) % mKIVPortRecord::kWireSize != 0)
        return false;
    const std::size_t k = (bytes.size() - kStatusRecordsAt) / mKIVPortRecord::kWireSize;
    out.header = mKIVStatusHeader::Load(bytes.subspan<kStatusHeaderAt, mKIVStatusHeader::kWireSize>());
    // out is changed only after the bytes were accepted, so a false return leaves it as it was.
    out.ports.clear();
    out.ports.reserve(k);
    for (std::size_t i = 0; i < k; ++i)
        out.ports.push_back(mKIVPortRecord::Load(
            bytes.subspan(kStatusRecordsAt + i * mKIVPortRecord::kWireSize).first<mKIVPortRecord::kWireSize>()));
    return true;
}

bool AdminMessage::IsUpgradeAcknowledgement(std::span<const std::uint8_t> bytes)
{
    return bytes.size() == 1 && bytes[0] == kUpgrade;
}
