#pragma once
// The console's helper client made synchronous for a command-line driver:
// each request goes out on a fresh connection through the console's own
// client and the call returns its one result (reply, transport failure or
// the client's timeout).

#include <string>

#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "VeskDivezerava/core/EvidenceArchiveTransfer.hpp"
#include "VeskDivezerava/core/OperatorHelperTransportError.hpp"
#include "VeskDivezerava/core/OperatorHelperXPCClient.hpp"
#include "platform/helperchannel/UnixHelperConnector.hpp"
#include "platform/mainqueue/RunLoopMainQueue.hpp"

namespace vesk {

// The channel's connections, with why the last one that failed did: the
// console shows the helper as unreachable, a person at a terminal also needs
// to know whether the socket is missing, refuses connections or was closed.
class ReasonKeepingConnector final : public HelperConnector {
public:
    explicit ReasonKeepingConnector(std::string socketPath) : connector_(std::move(socketPath)) {}
    HelperConnectionPtr connect(HelperConnectionHandlers handlers) override;
    // Why the last failed connection ended, as the channel said it.
    std::string lastFailure() const VESK_EXCLUDES(mutex_);

private:
    UnixHelperConnector connector_;
    mutable Mutex mutex_;
    std::string lastFailure_ VESK_GUARDED_BY(mutex_);
};

class HelperSessionClient {
public:
    explicit HelperSessionClient(std::string socketPath);

    // Sends one request of `operation` with the given operands (request and
    // instance identifiers are filled in) and waits for its result. A helper
    // that could not be reached is named with the socket's path and why.
    OperatorHelperResult perform(OperatorHelperRequest::Fields fields);

    // The announced archive of `transfer` read block by block into `path`
    // through the console's evidence writer (a new ".tar.gz" file for its
    // owner alone, kept only when its size and digest are the announced
    // ones); the error says why not.
    Result<void, std::string> saveArchive(EvidenceArchiveTransfer transfer, const std::string& path);

private:
    std::string socketPath_;
    RunLoopMainQueue queue_;
    ReasonKeepingConnector connector_;
    OperatorHelperXPCClient client_;
    std::string instanceID_;
};

}  // namespace vesk
