#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "dns-gate/testing/TestDNSMessage.hpp"

// Loopback-only helpers: every address they hand out lies in 127.0.0.0/8.
namespace vesk::dnsgate::testing {

// The address test clients send from, so log lines name a known source.
inline constexpr const char* kClientAddress = "127.0.0.1";

// A loopback address of this test process's own (127.x.y.z from the process
// id and a counter), so tests running in parallel never share an endpoint.
std::string uniqueLoopbackAddress();

// A port on which both a UDP and a TCP socket can be bound at address now.
std::uint16_t freePort(const std::string& address);

// One query over UDP; the reply, or absent on timeout.
std::optional<Message> udpExchange(const std::string& address, std::uint16_t port, const Message& query,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// One query over TCP with the 2-byte length framing; absent when the server
// closes without a reply or on timeout.
std::optional<Message> tcpExchange(const std::string& address, std::uint16_t port, const Message& query,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vesk::dnsgate::testing
