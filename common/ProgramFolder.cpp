/*
 * Finds the program's folder by cutting its file path just after the last '/'.
 */
#include "ProgramFolder.h"

#include "ModulePath.h"

std::string GetModulePath()
{
    return ReadModulePath();
}

std::string GetFolderOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return std::string(path.substr(0, slash + 1));
}

std::string GetProgramFolder()
{
    return GetFolderOf(GetModulePath());
}
