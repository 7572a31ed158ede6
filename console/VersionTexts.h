#pragma once

#include "OsVersionRecord.h"

#include <cstdint>
#include <string>

// "%d.%d.%d.%d" of a file version given as its two words (major << 16 |
// minor, build << 16 | revision).
std::string ServiceVersionText(std::uint32_t versionMS, std::uint32_t versionLS);

// The operating system of a service's computer, from the version record of
// its status header:
//   platform 1 (Windows 95 family)  "Windows 95" / "Windows 98"
//   a Linux record                  its text ("<distribution>, kernel <release>"),
//                                   or "Linux <major>.<minor>.<build>" when empty
//   anything else (NT family)       "Windows [NT ]<major>.<minor> <service pack> (Build <n>)"
std::string OsVersionText(const OsVersionRecord& os);
