/*
 * Reads and sets the line speed with TCGETS2 and TCSETS2, whose c_ispeed and c_ospeed fields hold
 * any rate once BOTHER is set in c_cflag.
 */
#include "CustomBaudRate.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

std::error_code SetCustomBaudRate(int fd, std::uint32_t baud)
{
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return {errno, std::generic_category()};
    // Input speed bits 0: the input runs at the output speed.
    tio.c_cflag &= ~(CBAUD | CIBAUD);
    // BOTHER makes the kernel take the speed from c_ospeed instead of the CBAUD bits.
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    if (::ioctl(fd, TCSETS2, &tio) != 0)
        return {errno, std::generic_category()};
    return {};
}

std::error_code GetBaudRate(int fd, std::uint32_t& baud)
{
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return {errno, std::generic_category()};
    baud = tio.c_ospeed;
    return {};
}
