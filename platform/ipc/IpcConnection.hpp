#pragma once
// The helper's view of one accepted connection, and the callbacks through
// which a listener hands it over. The system codes against these; the Unix
// socket listener (IpcListener.hpp) and the test fake (FakeIpcConnection.hpp)
// implement them.

#include <memory>
#include <span>

#include "platform/ipc/IpcFrame.hpp"
#include "platform/ipc/IpcSocket.hpp"

namespace vesk {

class IpcConnection {
public:
    virtual ~IpcConnection() = default;
    // The connecting process, as recorded when it connected.
    virtual const IpcPeerCredentials& peer() const = 0;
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
};

class IpcListenerDelegate {
public:
    virtual ~IpcListenerDelegate() = default;
    // The handler of a new connection, or nullptr to refuse it: the
    // connection is then closed without a word to the peer.
    virtual std::shared_ptr<IpcConnectionHandler> accept(const IpcConnectionPtr& connection) = 0;
};

}  // namespace vesk
