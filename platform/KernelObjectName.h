#pragma once

#include <string>
#include <string_view>

// Service names come from a settings file and may hold any byte. Lock files
// and semaphores are named after them, so every byte outside [A-Za-z0-9._-]
// is written as %XX: the result never holds a '/', and two different service
// names never share a kernel object.
std::string EncodeKernelObjectName(std::string_view name);
