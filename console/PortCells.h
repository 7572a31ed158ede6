#pragma once

#include "mKIVPortRecord.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The nine cells of one row of the port list, from a port's record in a
// status reply and the same port's record in the reply before (Tx and Rx
// mark activity between the two).
class PortCells {
public:
    static constexpr int kColumnCount = 9;
    using Row = std::array<std::string, kColumnCount>;

    // Column headers, left to right.
    static const std::array<const char*, kColumnCount> kHeaders;
    // Initial width fraction of columns 0..7; column 8 takes the rest.
    static const std::array<double, kColumnCount - 1> kWidthFractions;

    // Widths in pixels of the nine columns for a list whose client area is
    // `clientWidth` pixels wide: each fraction truncated on its own, the last
    // column the remainder plus 2.
    static std::array<int, kColumnCount> ColumnWidths(int clientWidth);

    // Texts of the tray states 0..3 ("IDLE", "DOWNLOADING", "ATTEMPT CONNECT",
    // "NOT ENABLED"); a port state outside 0..3 shows as its number.
    static std::string StateText(std::int32_t state);

    // Cells of a port: not enabled -> name and "Not Enabled"; enabled but not
    // open -> name and "Not Open"; enabled and open -> every column. Tx and
    // Rx are "X" when `previous` is given and its counter is lower
    // (unsigned); otherwise empty.
    static Row Of(const mKIVPortRecord& record, const mKIVPortRecord* previous);

    // The first record of `ports` whose name equals `name` exactly; null when
    // there is none.
    static const mKIVPortRecord* FindPrevious(std::span<const mKIVPortRecord> ports, std::string_view name);

    // The port counts towards the tray state: enabled and open.
    static bool IsActive(const mKIVPortRecord& record);
};
