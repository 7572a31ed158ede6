#pragma once

#include <string>
#include <string_view>

// The running program's file and folder. Settings files lie beside the
// program, whatever the working directory.

// Full path of the running program's file; empty when it cannot be read.
std::string GetModulePath();

// The path up to and including its last '/'; empty when it has none.
std::string GetFolderOf(std::string_view path);

// GetFolderOf(GetModulePath()): the program's folder, ending with '/'.
std::string GetProgramFolder();
