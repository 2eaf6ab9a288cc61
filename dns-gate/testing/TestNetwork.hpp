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

// What the kernel holds for the UDP sockets bound to address and port in
// this network namespace (/proc/net/udp): the bytes waiting in their receive
// buffers, and the datagrams dropped for want of room there, which never
// reached the program that owns them.
struct UDPSocketQueues {
    std::uint64_t waitingBytes = 0;
    std::uint64_t dropped = 0;
};
UDPSocketQueues udpSocketQueues(const std::string& address, std::uint16_t port);

// One DNS message over TCP: the 2-byte length, then the message; false when
// it did not all go out in one send.
bool sendTCPMessage(int fd, const Message& message);

// One length-framed DNS message from a TCP peer; absent when it closes early
// or the socket's receive timeout passes.
std::optional<Message> receiveTCPMessage(int fd);

// One query over UDP; the reply, or absent on timeout.
std::optional<Message> udpExchange(const std::string& address, std::uint16_t port, const Message& query,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// One query over TCP with the 2-byte length framing; absent when the server
// closes without a reply or on timeout.
std::optional<Message> tcpExchange(const std::string& address, std::uint16_t port, const Message& query,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vesk::dnsgate::testing
