#pragma once
// The helper channel on Linux: each connection is a Unix-domain stream
// socket to the helper's listening path, speaking the shared frame format
// (platform/ipc) under its payload bound. A server whose kernel-recorded peer
// credentials are not the required user's (root, as the privileged service
// look-up guarantees on the desktop OS) is refused before a byte is sent.
// Each opened connection reads on a thread of its own.

#include <sys/types.h>

#include <string>

#include "platform/helperchannel/HelperConnection.hpp"
#include "platform/ipc/IpcSocket.hpp"

namespace vesk {

class UnixHelperConnector final : public HelperConnector {
public:
    static constexpr const char* defaultSocketPath = "/run/com.tessaline.nodus.helper.sock";

    explicit UnixHelperConnector(std::string socketPath = defaultSocketPath, uid_t requiredServerUser = 0,
                                 IpcLimits limits = {})
        : socketPath_(std::move(socketPath)), requiredServerUser_(requiredServerUser), limits_(limits) {}

    HelperConnectionPtr connect(HelperConnectionHandlers handlers) override;

private:
    std::string socketPath_;
    uid_t requiredServerUser_;
    IpcLimits limits_;
};

}  // namespace vesk
