#pragma once
// The listening side of the controller-helper channel on a Unix-domain stream
// socket. Each accepted connection gets one thread that reads its frames and
// hands them to its handler in order, so one connection is served serially and
// different connections concurrently. A peer that closes, sends a frame above
// the bound or stops inside a frame ends its own connection only.

#include <cstddef>
#include <memory>
#include <string>

#include "VeskCore/foundations/Result.hpp"
#include "platform/ipc/IpcConnection.hpp"

namespace vesk {

struct IpcListenerOptions {
    IpcLimits limits{};
    // Connections beyond this many open ones are refused before any check.
    std::size_t maximumConnections = 64;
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
