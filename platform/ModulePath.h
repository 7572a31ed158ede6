#pragma once

#include <string>

// Full path of the running program's file, from /proc/self/exe; empty when
// the link cannot be read.
std::string ReadModulePath();
