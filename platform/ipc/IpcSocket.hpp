#pragma once
// One end of a controller-helper connection: a connected Unix-domain stream
// socket that sends and receives whole frames (IpcFrame.hpp). Both programs
// link this: the helper for its accepted connections, the console for its client.
//
// Neither a vanished nor a stalled peer can hold a caller: sends never raise
// SIGPIPE and must be taken by the peer within a time limit, and once a frame
// has begun arriving, its rest must follow within a time limit. Any failure
// leaves the socket shut down, so the other side sees the end of the stream.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "platform/ipc/IpcFrame.hpp"

namespace vesk {

VESK_ENUM_RAW(IpcChannelError,
              (closed, "closed"),                     // the peer ended the stream between frames, or it was shut down
              (truncated, "truncated_frame"),         // the stream ended inside a frame
              (stalled, "stalled_frame"),             // a begun frame did not complete in time
              (idle, "idle_timeout"),                 // no frame began within the caller's wait
              (tooLarge, "frame_too_large"),          // a frame above the bound, sent or announced
              (unknownKind, "unknown_frame_kind"),    // the peer sent a kind byte of no message
              (sendTimedOut, "send_timed_out"),       // the peer did not take a frame in time
              (failed, "io_failed"))                  // the system refused the read or write

// The connecting process as the kernel recorded it at connect time.
struct IpcPeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const IpcPeerCredentials&) const = default;
};

struct IpcLimits {
    std::size_t maximumPayloadBytes = IpcFraming::defaultMaximumPayloadBytes;
    // From the first byte of a frame to its last.
    std::chrono::milliseconds frameCompletion{std::chrono::seconds(10)};
    // From the start of a send until the peer has taken the whole frame.
    std::chrono::milliseconds send{std::chrono::seconds(5)};
};

class IpcSocket {
public:
    // Takes ownership of a connected stream socket.
    explicit IpcSocket(int descriptor, IpcLimits limits = {});
    ~IpcSocket();
    IpcSocket(const IpcSocket&) = delete;
    IpcSocket& operator=(const IpcSocket&) = delete;

    // Connects to the listening socket at `path`; the error is the system's reason.
    static Result<std::unique_ptr<IpcSocket>, std::string> connect(const std::string& path, IpcLimits limits = {});
    // Two connected ends, for tests of either side.
    static std::pair<std::unique_ptr<IpcSocket>, std::unique_ptr<IpcSocket>> pair(IpcLimits limits = {});

    // Sends one whole frame; safe from several threads (frames never interleave).
    Result<void, IpcChannelError> send(IpcMessageKind kind, std::span<const std::uint8_t> payload) VESK_EXCLUDES(sendMutex_);
    // The next frame. Waits for a frame to begin for at most `idleWait`
    // (for ever without one). One reader at a time.
    Result<IpcFrame, IpcChannelError> receive(std::optional<std::chrono::milliseconds> idleWait = std::nullopt);

    // The peer as recorded by the kernel (SO_PEERCRED).
    Result<IpcPeerCredentials, std::string> peerCredentials() const;
    // Ends the stream both ways: a blocked receive returns `closed`, later sends fail.
    void shutdown();

private:
    Result<void, IpcChannelError> fail(IpcChannelError error);

    int descriptor_;
    IpcLimits limits_;
    Mutex sendMutex_;
    IpcFrameReader reader_;
};

using IpcSocketPtr = std::unique_ptr<IpcSocket>;

}  // namespace vesk
