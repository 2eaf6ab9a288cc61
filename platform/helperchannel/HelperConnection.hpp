#pragma once
// The console's end of the channel to the privileged helper, in the shape of
// the desktop OS's connection object: a connection is opened by its first
// message, either `perform` or the long-lived `subscribeToState`. A perform
// connection may carry further performs: they go out in the order given, each
// once the one before it has been answered (and, when it was given by then,
// before that answer is handed on), and each reply arrives once, on a thread
// of the channel. A subscription's pushed state updates follow its
// first reply on the same thread. A connection that cannot be made, is
// refused, breaks or closes reports `failed` once, and requests not answered
// by then never are; nothing is reported after `invalidate`, which also ends
// the connection, and which, called on another thread than the channel's,
// returns only once a report under way has returned.

#include <functional>
#include <memory>
#include <string>

#include "VeskCore/foundations/Bytes.hpp"

namespace vesk {

struct HelperConnectionHandlers {
    // The connection ended without being invalidated; the text says why.
    std::function<void(const std::string& reason)> failed;
    // One state update pushed by the helper (subscriptions only).
    std::function<void(const Bytes& update)> stateUpdate;
};

class HelperConnection {
public:
    virtual ~HelperConnection() = default;
    // Sends a request (after those given before it); `reply` gets the
    // helper's answer, at most once. Ignored on a subscription.
    virtual void perform(Bytes request, std::function<void(const Bytes& reply)> reply) = 0;
    // Opens the state subscription; `reply` gets the first answer, at most once.
    virtual void subscribeToState(Bytes request, std::function<void(const Bytes& reply)> reply) = 0;
    // Ends the connection; idempotent, safe from any thread and from its own
    // callbacks. From another thread, it waits for a callback under way.
    virtual void invalidate() = 0;
};

using HelperConnectionPtr = std::shared_ptr<HelperConnection>;

class HelperConnector {
public:
    virtual ~HelperConnector() = default;
    // A new, not yet opened connection to the helper.
    virtual HelperConnectionPtr connect(HelperConnectionHandlers handlers) = 0;
};

}  // namespace vesk
