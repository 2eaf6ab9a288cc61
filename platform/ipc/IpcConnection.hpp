#pragma once
// The helper's view of one accepted connection, and the callbacks through
// which a listener hands it over. The system codes against these; the Unix
// socket listener (IpcListener.hpp) and the test fake
// (testing/FakeIpcConnection.hpp) implement them.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/ipc/IpcFrame.hpp"
#include "platform/ipc/IpcSocket.hpp"

namespace vesk {

// The connecting process as the kernel recorded it at connect time, and the
// means to follow it while the connection lives.
struct IpcPeer : IpcPeerCredentials {
    // Its supplementary groups at connect time (SO_PEERGROUPS).
    std::vector<gid_t> groups{};
    // A process descriptor of the connecting process (SO_PEERPIDFD), or -1
    // where the kernel has none; owned by the connection.
    int processDescriptor = -1;
    // The inode of the peer's end of the connection, where the kernel tells it.
    std::optional<std::uint64_t> peerSocketInode{};
    // When the decision on this connection must be made by; a connection
    // decided later is closed whatever the decision.
    std::optional<std::chrono::steady_clock::time_point> checkDeadline{};
};

class IpcConnection {
public:
    virtual ~IpcConnection() = default;
    // The connecting process, as recorded when it connected.
    virtual const IpcPeer& peer() const = 0;
    // Sends one frame; false when the peer is gone or did not take it in
    // time, in which case the connection is closed.
    virtual bool send(IpcMessageKind kind, std::span<const std::uint8_t> payload) = 0;
    // Ends the connection; its handler is invalidated once.
    virtual void close() = 0;
};

using IpcConnectionPtr = std::shared_ptr<IpcConnection>;

// Messages of one accepted connection.
class IpcConnectionHandler {
public:
    virtual ~IpcConnectionHandler() = default;
    // One frame from the peer; frames of one connection arrive one at a time, in order.
    virtual void received(const IpcFrame& frame) = 0;
    // The connection ended (peer closed, bad framing, close()); called once, after the last `received`.
    virtual void invalidated() = 0;
    // True while the connection may stay without a frame from the peer (it
    // waits for what the helper pushes); any other connection that begins no
    // frame within the listener's idle limit is closed.
    virtual bool waitsForPushes() const { return false; }
};

class IpcListenerDelegate {
public:
    virtual ~IpcListenerDelegate() = default;
    // The handler of a new connection, or nullptr to refuse it: the
    // connection is then closed without a word to the peer. Called for the
    // connections of different users at once, each on a thread of its own;
    // one user's connections are decided one at a time, in their order.
    virtual std::shared_ptr<IpcConnectionHandler> accept(const IpcConnectionPtr& connection) = 0;
};

}  // namespace vesk
