/*
 * Carries length-framed DNS messages over TCP descriptors and supplies the address, timeout and
 * ownership helpers around them. A received message takes two passes through receiveExactly, first
 * for the length and then for the body, under one deadline. Before each send or receive the time
 * left is set afresh as the socket's timeout, so a peer that trickles bytes cannot stretch the
 * exchange. Failures come back as RuntimeError values, while a close before the first byte is an
 * absent message.
 */
#include "dns-gate/daemon/Sockets.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>

#include "dns-gate/daemon/GateTexts.hpp"

namespace vesk::dnsgate {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this check, assigning an object to itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

// Gives up ownership without closing: the caller must close the result, and the destructor then
// finds -1 and does nothing.
int FileDescriptor::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<sockaddr_in, RuntimeError> ipv4Endpoint(const std::string& address, std::uint16_t port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr) != 1) {
        return RuntimeError::invalidArgument(std::string(texts::kIPv4RequiredPrefix) + address);
    }
    return endpoint;
}

std::string peerAddress(const sockaddr_storage& storage, socklen_t length) {
    // The length is checked before the cast, so no address is read from bytes the caller did not
    // report as filled.
    if (storage.ss_family != AF_INET || length < static_cast<socklen_t>(sizeof(sockaddr_in))) return "unknown";
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(&storage);
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) == nullptr) return "unknown";
    return text;
}

bool setSocketTimeouts(int fd, std::chrono::milliseconds timeout, bool receive, bool send) {
    // 1500 ms becomes 1 s and 500000 µs. Zero means no time limit to the kernel.
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (receive && setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) return false;
    if (send && setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0) return false;
    return true;
}

namespace {

// Bounds the next send or receive (SO_SNDTIMEO or SO_RCVTIMEO) by what is left
// until the deadline; false once it has passed. Without a deadline the socket's
// own timeout stays. (Not poll: it fails while the process is out of descriptors.)
bool boundByDeadline(int fd, int option, const IODeadline& deadline) {
    if (!deadline) return true;
    const auto left = std::chrono::ceil<std::chrono::microseconds>(*deadline - std::chrono::steady_clock::now());
    // A zero timeval would let the call wait without limit, so an expired deadline has to stop
    // here.
    if (left.count() <= 0) return false;
    timeval value{};
    value.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
    value.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
    return setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) == 0;
}

}  // namespace

Result<void, RuntimeError> sendTCPMessage(ByteView message, int fd, IODeadline deadline) {
    // 65535 is the largest length two bytes can hold.
    if (message.size() > 65535) return RuntimeError::socketFailure(std::string(texts::kTCPMessageTooLarge));
    Bytes framed;
    framed.reserve(message.size() + 2);
    // High byte first: 300 bytes are announced as 1, 44.
    framed.push_back(static_cast<std::uint8_t>(message.size() >> 8));
    framed.push_back(static_cast<std::uint8_t>(message.size() & 0xFF));
    framed.insert(framed.end(), message.begin(), message.end());
    std::size_t sent = 0;
    while (sent < framed.size()) {
        if (!boundByDeadline(fd, SO_SNDTIMEO, deadline)) {
            return RuntimeError::socketFailure(std::string(texts::kTCPSendFailed));
        }
        // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE, which by
        // default ends the process.
        ssize_t n = ::send(fd, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
        // Interrupted before sending anything: the loop goes round and works out the remaining
        // time again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return RuntimeError::socketFailure(std::string(texts::kTCPSendFailed));
        sent += static_cast<std::size_t>(n);
    }
    return Result<void, RuntimeError>::success();
}

Result<std::optional<Bytes>, RuntimeError> receiveExactly(std::size_t count, int fd, IODeadline deadline) {
    Bytes bytes(count);
    std::size_t received = 0;
    while (received < count) {
        if (!boundByDeadline(fd, SO_RCVTIMEO, deadline)) {
            return RuntimeError::socketFailure(std::string(texts::kTCPReceiveFailed));
        }
        ssize_t n = ::recv(fd, bytes.data() + received, count - received, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return RuntimeError::socketFailure(std::string(texts::kTCPReceiveFailed));
        if (n == 0) {
            // Only a close before the first byte is a normal end; after that, part of the data is
            // lost.
            if (received == 0) return std::optional<Bytes>();
            return RuntimeError::socketFailure(std::string(texts::kTruncatedTCPMessage));
        }
        received += static_cast<std::size_t>(n);
    }
    return std::optional<Bytes>(std::move(bytes));
}

Result<std::optional<Bytes>, RuntimeError> receiveTCPMessage(int fd, IODeadline deadline) {
    auto length = receiveExactly(2, fd, deadline);
    if (!length) return length.error();
    if (!length.value()) return std::optional<Bytes>();
    // The bytes 1, 44 give 1 * 256 + 44 = 300. Two bytes cap the allocation below at 65535.
    const std::size_t size = (static_cast<std::size_t>((*length.value())[0]) << 8) | (*length.value())[1];
    if (size == 0) return RuntimeError::socketFailure(std::string(texts::kEmptyTCPMessage));
    auto message = receiveExactly(size, fd, deadline);
    if (!message) return message.error();
    // A close right after the length looks like a normal end to receiveExactly, but here a body
    // was promised.
    if (!message.value()) return RuntimeError::socketFailure(std::string(texts::kTruncatedTCPMessage));
    return message;
}

}  // namespace vesk::dnsgate
