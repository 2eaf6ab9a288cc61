#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "dns-gate/daemon/RuntimeError.hpp"
#include "dns-gate/logic/DNSWire.hpp"
#include "dns-gate/logic/Result.hpp"

namespace vesk::dnsgate {

// Owns one descriptor and closes it when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

// The IPv4 socket address for a dotted quad; invalidArgument
// "IPv4 address required: <address>" for any other text.
Result<sockaddr_in, RuntimeError> ipv4Endpoint(const std::string& address, std::uint16_t port);

// The sender's dotted quad, or "unknown" for another family or a bad address.
std::string peerAddress(const sockaddr_storage& storage, socklen_t length);

// Sets both the receive and the send timeout; false when either fails.
bool setSocketTimeouts(int fd, std::chrono::milliseconds timeout, bool receive, bool send);

// When a whole exchange must be over, however the peer spreads its bytes;
// absent: each send and receive is bounded only by the socket's own timeouts.
using IODeadline = std::optional<std::chrono::steady_clock::time_point>;

// Sends a 2-byte big-endian length and the message, retrying partial sends.
// socketFailure "TCP DNS response is too large" above 65535 bytes, "TCP DNS
// send failed" when a send returns 0 or less or the deadline passes.
Result<void, RuntimeError> sendTCPMessage(ByteView message, int fd, IODeadline deadline = std::nullopt);

// Exactly count bytes; absent when the peer closed before sending any.
// socketFailure "truncated TCP DNS message" when it closed part way,
// "TCP DNS receive failed" on a receive error, a timeout or the deadline.
Result<std::optional<Bytes>, RuntimeError> receiveExactly(std::size_t count, int fd,
                                                          IODeadline deadline = std::nullopt);

// One message framed by a 2-byte big-endian length; absent when the peer
// closed before sending any. socketFailure "empty TCP DNS message" for a zero
// length, "truncated TCP DNS message" when it closed after the length or part
// way, and receiveExactly's failures.
Result<std::optional<Bytes>, RuntimeError> receiveTCPMessage(int fd, IODeadline deadline = std::nullopt);

}  // namespace vesk::dnsgate
