#include "DisplayedId.h"

std::string DisplayedId(std::string_view idText)
{
    if (idText.empty())
        return {};

    std::string_view shown;
    if (idText.front() == '\x05') {
        // 0x05 and the length byte, then the ID.
        shown = idText.size() > 2 ? idText.substr(2) : std::string_view{};
    } else {
        // "...=ID|...|%s" and one closing byte.
        const std::size_t equals = idText.find('=');
        const std::size_t start = equals == std::string_view::npos ? 0 : equals + 1;
        const std::size_t end = idText.size() - 1;
        shown = start < end ? idText.substr(start, end - start) : std::string_view{};
    }
    return std::string(shown.substr(0, shown.find('|')));
}
