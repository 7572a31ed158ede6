#pragma once

#include <cstdint>
#include <system_error>

// Speeds outside the fixed list of B-constants (250000, 31250, ...), set and
// read through the kernel's termios2 record with BOTHER. Kept apart from the
// rest of the serial code because <asm/termbits.h> and <termios.h> cannot be
// included together.

// Sets input and output speed of the open tty fd to baud bits per second;
// every other member of its termios stays as it is.
std::error_code SetCustomBaudRate(int fd, std::uint32_t baud);

// The output speed of the open tty fd in bits per second, whatever way it
// was set.
std::error_code GetBaudRate(int fd, std::uint32_t& baud);
