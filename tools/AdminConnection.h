#pragma once

#include "AdminMessage.h"
#include "KivctlOptions.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

// One connection to a service's administration port. Every wait has a time
// limit; every failure throws KivctlError (failure) saying what was being
// done, with which service, and why.
class AdminConnection {
public:
    using Bytes = std::vector<std::uint8_t>;

    AdminConnection(const KivctlOptions::Endpoint& service, std::chrono::milliseconds limit);
    ~AdminConnection();
    AdminConnection(const AdminConnection&) = delete;
    AdminConnection& operator=(const AdminConnection&) = delete;

    // One send call with the whole message.
    void Send(std::span<const std::uint8_t> message, const char* what);

    // Sends a status request and waits for the reply.
    AdminMessage::StatusReply Status();

    // Waits until the service closes the connection; false when it is still
    // open at the time limit.
    bool WaitClosed();

    // Waits for an upgrade acknowledgement; false when none arrives within
    // the time limit or the connection closes first.
    bool WaitUpgradeAcknowledgement();

    const KivctlOptions::Endpoint& Service() const { return service_; }

private:
    // Bytes received within the time limit; empty when the service closed.
    // Throws on a receive error or when nothing came at all.
    Bytes ReceiveSome(std::chrono::steady_clock::time_point deadline, const char* what);
    [[noreturn]] void Fail(const std::string& what, const std::string& why) const;

    KivctlOptions::Endpoint service_;
    std::chrono::milliseconds limit_;
    int fd_ = -1;
};
