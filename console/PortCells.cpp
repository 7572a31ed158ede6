/*
 * Turns a port record from a status reply into the nine text cells of its list row, and splits the
 * list's width among the columns. Of fills the cells: StateText gives the status, DisplayedId the
 * ID, and FormatFixed the connect and delay. FindPrevious finds the same port in the earlier
 * reply, whose counters Of compares.
 */
#include "PortCells.h"

#include "DecimalText.h"
#include "DisplayedId.h"

#include <algorithm>

const std::array<const char*, PortCells::kColumnCount> PortCells::kHeaders = {
    "Port", "Status", "Tx", "Rx", "Connection", "Settings", "Id", "Connect", "Delay"};

const std::array<double, PortCells::kColumnCount - 1> PortCells::kWidthFractions = {
    0.08, 0.15, 0.05, 0.05, 0.21, 0.15, 0.15, 0.09};

namespace {

const std::array<const char*, 4> kStateTexts = {"IDLE", "DOWNLOADING", "ATTEMPT CONNECT", "NOT ENABLED"};

} // namespace

std::array<int, PortCells::kColumnCount> PortCells::ColumnWidths(int clientWidth)
{
    std::array<int, kColumnCount> widths{};
    int used = 0;
    for (std::size_t c = 0; c < kWidthFractions.size(); ++c) {
        widths[c] = static_cast<int>(kWidthFractions[c] * clientWidth);
        used += widths[c];
    }
    // Truncation can only shrink the first eight widths, so the last column also gains what they
    // dropped. With 1000 pixels they take 80+150+50+50+210+150+150+90 = 930, and the last gets
    // 1000 - 930 + 2 = 72.
    widths[kColumnCount - 1] = clientWidth - used + 2;
    return widths;
}

std::string PortCells::StateText(std::int32_t state)
{
    // For example, 1 gives "DOWNLOADING", while 4 and -1 give "4" and "-1".
    if (state >= 0 && state < static_cast<std::int32_t>(kStateTexts.size()))
        return kStateTexts[static_cast<std::size_t>(state)];
    return std::to_string(state);
}

bool PortCells::IsActive(const mKIVPortRecord& record)
{
    return record.enabled() != 0 && record.serialStatus().open() != 0;
}

PortCells::Row PortCells::Of(const mKIVPortRecord& record, const mKIVPortRecord* previous)
{
    Row row;
    row[0] = record.name();
    // The early returns leave columns 2..8 as empty strings.
    if (record.enabled() == 0) {
        row[1] = "Not Enabled";
        return row;
    }
    const mSerialStatus status = record.serialStatus();
    if (status.open() == 0) {
        row[1] = "Not Open";
        return row;
    }
    row[1] = StateText(record.state());
    if (previous != nullptr) {
        const mSerialStatus before = previous->serialStatus();
        // Strictly greater: an unchanged or lower counter leaves the cell empty.
        if (status.sent() > before.sent())
            row[2] = "X";
        if (status.received() > before.received())
            row[3] = "X";
    }
    const mStreamSettings stream = record.stream();
    row[4] = stream.host() + " : " + std::to_string(stream.port());
    const mSerialSettings serial = record.serial();
    // For example, baud 9600, 8 data bits, parity 'N' and 1 stop bit give "9600, 8, N, 1".
    row[5] = std::to_string(serial.baud()) + ", " + std::to_string(serial.dataBits()) + ", " +
             std::string(1, serial.parity()) + ", " + std::to_string(serial.stopBits());
    // A zero parity byte ends the text there, as it would end a C string.
    row[5].resize(std::min(row[5].size(), row[5].find('\0')));
    row[6] = DisplayedId(stream.idText());
    row[7] = FormatFixed(stream.connect(), 2);
    row[8] = FormatFixed(stream.delay(), 3);
    return row;
}

// A linear scan. The result points into the span's storage and is valid only while that storage
// is.
const mKIVPortRecord* PortCells::FindPrevious(std::span<const mKIVPortRecord> ports, std::string_view name)
{
    for (const mKIVPortRecord& port : ports)
        if (port.name() == name)
            return &port;
    return nullptr;
}
