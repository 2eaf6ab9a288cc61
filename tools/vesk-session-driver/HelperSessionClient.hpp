#pragma once
// The console's helper client made synchronous for a command-line driver:
// each request goes out on a fresh connection through the console's own
// client and the call returns its one result (reply, transport failure or
// the client's timeout).

#include <string>

#include "VeskCore/contract/OperatorHelperRequest.hpp"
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

    // The archive of `exportID`, announced with `size` bytes, read block by
    // block into `path` (created for its owner alone); the error says why not.
    Result<void, std::string> saveArchive(const std::string& sessionID, const std::string& exportID, std::int64_t size,
                                          const std::string& path);

private:
    RunLoopMainQueue queue_;
    UnixHelperConnector connector_;
    OperatorHelperXPCClient client_;
    std::string instanceID_;
};

}  // namespace vesk
