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
