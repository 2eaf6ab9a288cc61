#pragma once
// The console's helper client made synchronous for a command-line driver:
// each request goes out on a fresh connection through the console's own
// client and the call returns its one result (reply, transport failure or
// the client's timeout).

#include <string>

#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskDivezerava/core/EvidenceArchiveTransfer.hpp"
#include "VeskDivezerava/core/OperatorHelperTransportError.hpp"
#include "VeskDivezerava/core/OperatorHelperXPCClient.hpp"
#include "platform/helperchannel/UnixHelperConnector.hpp"
#include "platform/mainqueue/RunLoopMainQueue.hpp"

namespace vesk {

class HelperSessionClient {
public:
    explicit HelperSessionClient(std::string socketPath);

    // Sends one request of `operation` with the given operands (request and
    // instance identifiers are filled in) and waits for its result.
    OperatorHelperResult perform(OperatorHelperRequest::Fields fields);

    // The announced archive of `transfer` read block by block into `path`
    // through the console's evidence writer (a new ".tar.gz" file for its
    // owner alone, kept only when its size and digest are the announced
    // ones); the error says why not.
    Result<void, std::string> saveArchive(EvidenceArchiveTransfer transfer, const std::string& path);

private:
    RunLoopMainQueue queue_;
    UnixHelperConnector connector_;
    OperatorHelperXPCClient client_;
    std::string instanceID_;
};

}  // namespace vesk
