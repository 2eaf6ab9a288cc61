#pragma once
// The listening side of the controller-helper channel on a Unix-domain stream
// socket. Each accepted connection gets one thread that reads its frames and
// hands them to its handler in order, so one connection is served serially and
// different connections concurrently. A peer that closes, sends a frame above
// the bound, stops inside a frame or begins none within the idle limit (unless
// its handler waits for pushes) ends its own connection only.
//
// No local user can take every connection: each user holds at most a few,
// and a user's newcomer that finds that user's share (or the whole table)
// full takes the place of the oldest connection that is not inside a
// request, of that user (or of the user holding the most), so an operator
// can always reach the helper to stop a session.
//
// Nor can one user's connections hold up another user's before they are
// served: the acceptor only accepts and reads the peer's credentials; each
// user's connections then wait in a short queue of that user's own (a
// newcomer beyond it closes the oldest waiting), and are decided by the
// delegate one at a time for that user, on a thread of that user's while
// other users' connections are decided beside it. A decision that takes
// longer than its limit closes its connection.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "VeskCore/foundations/Result.hpp"
#include "platform/ipc/IpcConnection.hpp"

namespace vesk {

struct IpcListenerOptions {
    IpcLimits limits{};
    // Open connections at most, and of one user (by the peer's user id).
    std::size_t maximumConnections = 64;
    std::size_t maximumConnectionsPerUser = 8;
    // How long a connection may wait to begin a frame: a console sends its
    // request as soon as it has connected.
    std::chrono::milliseconds idleLimit{std::chrono::seconds(5)};
    // How long deciding one connection (the delegate's accept) may take.
    std::chrono::milliseconds checkLimit{std::chrono::seconds(2)};
    // Connections of one user waiting to be decided, at most.
    std::size_t maximumWaitingPerUser = 8;
    // Connections decided at once, each of another user, at most.
    std::size_t maximumConcurrentChecks = 16;
};

class IpcListener {
public:
    // Binds `path` (a stale socket left there is replaced; any other file
    // there is refused), makes it connectable by every local user (the
    // delegate decides who is served) and starts accepting.
    static Result<std::unique_ptr<IpcListener>, std::string> listen(const std::string& path,
                                                                    std::shared_ptr<IpcListenerDelegate> delegate,
                                                                    IpcListenerOptions options = {});
    // Accepts on a listening socket handed over by the service manager.
    static Result<std::unique_ptr<IpcListener>, std::string> adopt(int listeningDescriptor,
                                                                   std::shared_ptr<IpcListenerDelegate> delegate,
                                                                   IpcListenerOptions options = {});

    virtual ~IpcListener() = default;
    // Stops accepting, ends every connection and waits until their handlers are invalidated.
    virtual void stop() = 0;
};

using IpcListenerPtr = std::unique_ptr<IpcListener>;

}  // namespace vesk
