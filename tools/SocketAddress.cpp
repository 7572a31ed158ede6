/*
 * Resolves the endpoint's host with getaddrinfo restricted to AF_INET and takes the first result's
 * address with the endpoint's port in network order. Text formats an address back as dotted
 * decimal.
 */
#include "SocketAddress.h"

#include "KivctlError.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

sockaddr_in SocketAddress::Resolve(const KivctlOptions::Endpoint& endpoint)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(endpoint.host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr)
        throw KivctlError::Failure("cannot resolve host " + endpoint.host + ": " + ::gai_strerror(rc));
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    // htons gives network byte order; for example, 3002 is stored as the bytes 0x0B 0xBA.
    out.sin_port = htons(endpoint.port);
    ::freeaddrinfo(found);
    return out;
}

std::string SocketAddress::Text(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}
