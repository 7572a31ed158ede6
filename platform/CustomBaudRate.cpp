#include "CustomBaudRate.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

std::error_code SetCustomBaudRate(int fd, std::uint32_t baud)
{
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return {errno, std::generic_category()};
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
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
