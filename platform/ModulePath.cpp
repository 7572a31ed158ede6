/*
 * Reads the /proc/self/exe link into a PATH_MAX buffer; a failed read or a result that may be
 * truncated gives an empty string.
 */
#include "ModulePath.h"

#include <limits.h>
#include <unistd.h>

std::string ReadModulePath()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}
