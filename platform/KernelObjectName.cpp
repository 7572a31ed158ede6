/*
 * Percent-encodes each byte outside the plain set, one byte at a time; '%' is itself encoded, so
 * distinct names stay distinct.
 */
#include "KernelObjectName.h"

namespace {

bool IsPlain(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

} // namespace

std::string EncodeKernelObjectName(std::string_view name)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // A leading '.' is encoded: ".x" gives "%2Ex" and ".." gives "%2E.".
        if (IsPlain(c) && !(out.empty() && c == '.')) { // no hidden or "." / ".." names
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}
