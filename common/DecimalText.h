#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Lenient number reading of settings values and settings texts: leading
// blanks are skipped, an optional sign is taken, then the digits up to the
// first other character. A text that does not start with a number reads as 0.

// Decimal integer; values beyond the 32-bit range are held at its limits.
std::int32_t ReadDecimalInt(std::string_view text);

// Decimal real with optional fraction and exponent ("2.5s" reads as 2.5).
double ReadDecimalReal(std::string_view text);

// Fixed notation with the given number of decimals, rounded as printf's
// "%.*f" rounds, but always with a decimal point whatever the locale.
std::string FormatFixed(double value, int decimals);
