#pragma once

#include <cstdint>
#include <string>

#include "dns-gate/daemon/RuntimeError.hpp"
#include "dns-gate/daemon/Sockets.hpp"
#include "dns-gate/logic/Result.hpp"

namespace vesk::dnsgate {

// The UDP socket the phone's queries arrive on: address reuse, each
// datagram's arrival interface reported, bound to the interface `device` (so
// that it takes what arrives there alone) and to address:port. The loops
// that share it wait for it and receive from it without blocking.
Result<FileDescriptor, RuntimeError> openUDPListener(const std::string& address, std::uint16_t port,
                                                     const std::string& device);

// The TCP listening socket on the same interface, address and port, backlog 8.
Result<FileDescriptor, RuntimeError> openTCPListener(const std::string& address, std::uint16_t port,
                                                     const std::string& device);

}  // namespace vesk::dnsgate
