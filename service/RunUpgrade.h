#pragma once

#include <cstddef>
#include <cstdint>

class mKIVLinkMgr;

// Decrypts and checks an upgrade request, starts the installer under the
// requested account, acknowledges to the consoles on this computer and ends
// the service about 500 ms later. Every failure leaves the service running
// with nothing sent back. True when the installer was started.
bool RunUpgrade(const std::uint8_t* cipherText, std::size_t n, mKIVLinkMgr& link);
