#include "SplitText.h"

// Calls find from just past each separator, so "a,,b" gives "a", "", "b" and an empty text gives
// one empty field.
int SplitText(std::string_view text, char separator, std::vector<std::string>& fields)
{
    fields.clear();
    std::size_t p = 0;
    for (;;) {
        const std::size_t i = text.find(separator, p);
        if (i == std::string_view::npos) {
            fields.emplace_back(text.substr(p));
            break;
        }
        fields.emplace_back(text.substr(p, i - p));
        p = i + 1;
    }
    return static_cast<int>(fields.size());
}
