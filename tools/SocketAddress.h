#pragma once

#include "KivctlOptions.h"

#include <netinet/in.h>
#include <string>

// The IPv4 address of a service's host, looked up by name when it is not
// dotted text. Throws KivctlError (failure) when the name is unknown.
class SocketAddress {
public:
    static sockaddr_in Resolve(const KivctlOptions::Endpoint& endpoint);
    static std::string Text(const sockaddr_in& address);
};
