#pragma once

#include <string>
#include <string_view>

// JSON string literals: quotes, backslashes and control bytes escaped; bytes
// above 0x7F written as \u00XX so that any byte sequence gives valid JSON.
class JsonText {
public:
    static std::string Quote(std::string_view text);
};
