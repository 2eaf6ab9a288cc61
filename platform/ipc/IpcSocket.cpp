/*
 * Carries length-checked frames over a connected Unix-domain stream socket, with a time limit on
 * each side's progress. The descriptor is non-blocking: sending and receiving both try the system
 * call first and poll only when it would block, recomputing the time left on every turn. Incoming
 * bytes collect in `reader_`, which persists between calls, so one read may supply several frames
 * or only part of one. Senders are serialized by a mutex, but receiving takes no lock and so needs
 * a single thread at a time. Errors that lose the position in the stream shut the socket down.
 */
#include "platform/ipc/IpcSocket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down, so less than a millisecond left counts as expired. The cap keeps the value within
// poll's int; with 90 s left a caller polls for 60 s, loops, and then polls for the remaining 30
// s.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Without this, recv and sendmsg could block inside the kernel and the deadlines checked around
// poll would not be reached.
void makeNonBlocking(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

IpcChannelError channelErrorOf(IpcFrameError error) {
    return error == IpcFrameError::tooLarge ? IpcChannelError::tooLarge : IpcChannelError::unknownKind;
}

}  // namespace

// Takes ownership of the descriptor, which the destructor closes.
IpcSocket::IpcSocket(int descriptor, IpcLimits limits)
    : descriptor_(descriptor), limits_(limits), reader_(limits.maximumPayloadBytes) {
    makeNonBlocking(descriptor_);
    // Room for a whole evidence block reply (a third of a mebibyte) in the
    // stream, so its sender hands it over in one go rather than waking up
    // for every piece the reader takes. The system may grant less.
    const int sendBuffer = 1 << 20;
    ::setsockopt(descriptor_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
}

IpcSocket::~IpcSocket() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

Result<std::unique_ptr<IpcSocket>, std::string> IpcSocket::connect(const std::string& path, IpcLimits limits) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, because the zeroed address must keep a
    // terminating null after the copied bytes.
    if (path.empty() || path.size() >= sizeof address.sun_path) return vesk::fail(std::string("socket path too long"));
    std::memcpy(address.sun_path, path.data(), path.size());
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return vesk::fail(std::string(std::strerror(errno)));
    while (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR) continue;
        // The text is taken before close, which may change errno.
        const std::string reason = std::strerror(errno);
        ::close(descriptor);
        return vesk::fail(reason);
    }
    return std::make_unique<IpcSocket>(descriptor, limits);
}

std::pair<std::unique_ptr<IpcSocket>, std::unique_ptr<IpcSocket>> IpcSocket::pair(IpcLimits limits) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    return {std::make_unique<IpcSocket>(ends[0], limits), std::make_unique<IpcSocket>(ends[1], limits)};
}

// Part of a frame may already have gone out, and anything sent after it would be read as its
// remainder, so the connection ends here.
Result<void, IpcChannelError> IpcSocket::fail(IpcChannelError error) {
    shutdown();
    return vesk::fail(error);
}

// An oversized payload is refused before any byte is written, so the connection stays usable. The
// time limit starts once the lock is held; waiting for another sender does not use it up.
Result<void, IpcChannelError> IpcSocket::send(IpcMessageKind kind, std::span<const std::uint8_t> payload) {
    auto header = IpcFraming::encodeHeader(kind, payload.size(), limits_.maximumPayloadBytes);
    if (!header) return vesk::fail(IpcChannelError::tooLarge);
    MutexLock lock(sendMutex_);
    const auto deadline = Clock::now() + limits_.send;
    // Header and payload go out together from where they lie: a large
    // payload is not copied into a frame buffer first.
    const std::size_t total = IpcFraming::headerBytes + payload.size();
    std::size_t sent = 0;
    while (sent < total) {
        // Rebuilt after each partial write. With a 5-byte header and a 9-byte payload, 3 bytes
        // sent leaves parts of 2 and 9 bytes; 7 sent leaves one part of 7, starting at payload
        // offset 2.
        iovec parts[2];
        int count = 0;
        if (sent < IpcFraming::headerBytes)
            parts[count++] = {header->data() + sent, IpcFraming::headerBytes - sent};
        const std::size_t payloadSent = sent < IpcFraming::headerBytes ? 0 : sent - IpcFraming::headerBytes;
        if (payloadSent < payload.size())
            parts[count++] = {const_cast<std::uint8_t*>(payload.data()) + payloadSent, payload.size() - payloadSent};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE that could end
        // the process.
        const ssize_t wrote = ::sendmsg(descriptor_, &message, MSG_NOSIGNAL);
        if (wrote > 0) {
            sent += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int left = millisecondsUntil(deadline);
            if (left == 0) return fail(IpcChannelError::sendTimedOut);
            pollfd p{descriptor_, POLLOUT, 0};
            ::poll(&p, 1, left);
            continue;
        }
        return fail(errno == EPIPE || errno == ECONNRESET ? IpcChannelError::closed : IpcChannelError::failed);
    }
    return {};
}

Result<IpcFrame, IpcChannelError> IpcSocket::receive(std::optional<std::chrono::milliseconds> idleWait) {
    // An earlier read may have brought in more than one frame; those are handed out before the
    // socket is touched.
    if (std::optional<IpcFrame> frame = reader_.next()) return std::move(*frame);
    const auto idleDeadline = idleWait ? std::optional(Clock::now() + *idleWait) : std::nullopt;
    // Set when the first byte of a frame arrives.
    std::optional<Clock::time_point> frameDeadline;
    if (reader_.midFrame()) frameDeadline = Clock::now() + limits_.frameCompletion;
    std::uint8_t buffer[65536];
    while (true) {
        const ssize_t got = ::recv(descriptor_, buffer, sizeof buffer, 0);
        if (got > 0) {
            if (auto fed = reader_.feed({buffer, static_cast<std::size_t>(got)}); !fed) {
                shutdown();
                return vesk::fail(channelErrorOf(fed.error()));
            }
            if (std::optional<IpcFrame> frame = reader_.next()) return std::move(*frame);
            // Set once and not moved by later bytes, so a peer that trickles a frame gains no
            // extra time.
            if (!frameDeadline) frameDeadline = Clock::now() + limits_.frameCompletion;
            continue;
        }
        if (got == 0) {
            const bool inside = reader_.midFrame();
            shutdown();
            return vesk::fail(inside ? IpcChannelError::truncated : IpcChannelError::closed);
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            shutdown();
            return vesk::fail(errno == ECONNRESET ? IpcChannelError::closed : IpcChannelError::failed);
        }
        // Minus one polls without limit, which happens only between frames when the caller gave no
        // idle wait. Once a frame has begun, its completion deadline replaces the idle one.
        int wait = -1;
        if (frameDeadline) {
            wait = millisecondsUntil(*frameDeadline);
            if (wait == 0) {
                shutdown();
                return vesk::fail(IpcChannelError::stalled);
            }
        } else if (idleDeadline) {
            wait = millisecondsUntil(*idleDeadline);
            // Nothing of a frame has been read, so the socket stays open and the caller may
            // receive again.
            if (wait == 0) return vesk::fail(IpcChannelError::idle);
        }
        pollfd p{descriptor_, POLLIN, 0};
        ::poll(&p, 1, wait);
    }
}

Result<IpcPeerCredentials, std::string> IpcSocket::peerCredentials() const {
    // The kernel records these when the connection is made, so they do not follow later changes of
    // the peer's user id.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(descriptor_, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return vesk::fail(std::string(std::strerror(errno)));
    }
    return IpcPeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

// Wakes a thread blocked in poll on this socket, while the descriptor number stays reserved until
// the destructor closes it.
void IpcSocket::shutdown() { ::shutdown(descriptor_, SHUT_RDWR); }

}  // namespace vesk
