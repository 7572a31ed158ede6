#pragma once

#include <string>
#include <string_view>

// The ID text of a destination as the console shows it: the administrator's
// ID without the link-type wrapping that the Configure Port dialog puts
// around it.
//
//   empty text               -> empty
//   starts with byte 0x05    -> everything after the first two bytes
//                               (0x05 and the length byte)
//   otherwise                -> the bytes after the first '=' (from the start
//                               when there is none), less the text's last byte
//
// and in every case cut before the first '|'.
std::string DisplayedId(std::string_view idText);
