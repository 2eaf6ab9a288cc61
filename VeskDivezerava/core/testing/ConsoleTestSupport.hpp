#pragma once
// Shared by the console core's tests: a view model on a manual main queue
// with a fake helper channel, in-memory defaults and a temporary
// Application Support folder, and a builder of reply JSON.

#include <memory>
#include <string>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"
#include "platform/defaults/testing/InMemoryUserDefaults.hpp"
#include "platform/helperchannel/testing/FakeHelperConnector.hpp"
#include "platform/mainqueue/testing/ManualMainQueue.hpp"
#include "platform/savepanel/testing/FakeSavePanel.hpp"

namespace vesk::testing {

struct Console {
    TemporaryDirectory folder;
    ManualMainQueue queue;
    FakeHelperConnector helper;
    InMemoryUserDefaults defaults;
    FakeSavePanel savePanel;
    // What the operator-action tests hand in; absent by default.
    const ApplicationBundle* bundle = nullptr;
    ScopedFileAccess* fileAccess = nullptr;
    HelperInstaller* helperInstaller = nullptr;
    FileCalls* fileCalls = nullptr;
    // The Application Support folder; the temporary folder when empty.
    std::string applicationSupport;
    std::unique_ptr<OperatorSessionViewModel> model;

    OperatorSessionViewModel& open() {
        model = std::make_unique<OperatorSessionViewModel>(OperatorSessionEnvironment{
            queue, helper, defaults, applicationSupport.empty() ? folder.path() : applicationSupport, &savePanel, bundle,
            fileAccess, helperInstaller, fileCalls});
        return *model;
    }
    OperatorSessionViewModel& openWithLog() {
        defaults.setBool(OperatorSessionViewModel::logEnabledKey, true);
        return open();
    }
    FakeHelperConnection& connection(std::size_t index) { return *helper.connections.at(index); }
    FakeHelperConnection& lastConnection() { return *helper.connections.back(); }
};

// A reply's JSON: identity of a compatible helper unless `identity` says
// otherwise, then the given operation, outcome, message and extra members.
inline std::string replyJson(std::string_view operation, std::string_view outcome, std::string_view extra = "",
                             std::string_view message = "M",
                             std::string_view identity = R"("protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":1,"compatibilityRevision":37)") {
    std::string text = "{";
    text += identity;
    text += R"(,"requestID":"r","operation":")";
    text += operation;
    text += R"(","outcome":")";
    text += outcome;
    text += R"(","message":")";
    text += message;
    text += "\"";
    if (!extra.empty()) {
        text += ",";
        text += extra;
    }
    return text + "}";
}

// A "session" member.
inline std::string sessionJson(std::string_view id, std::string_view lifecycle, bool teardownVerified,
                               std::string_view detail, std::string_view tail = "") {
    return std::string(R"("session":{"sessionID":")") + std::string(id) + R"(","lifecycle":")" + std::string(lifecycle) +
           R"(","phoneInterface":"en5","upstreamInterface":"en0","dnsGateRunning":false,"dnsDecisionLog":"/l",)" +
           R"("runtimeLogTail":[)" + std::string(tail) + R"(],"allowedServiceAddresses":[],"teardownVerified":)" +
           (teardownVerified ? "true" : "false") + R"(,"detail":")" + std::string(detail) + "\"}";
}

// A "preflight" member.
inline std::string preflightJson(std::string_view candidates, bool macReady = true,
                                 std::string_view sharing = "inactive") {
    return std::string(R"("preflight":{"macReady":)") + (macReady ? "true" : "false") +
           R"(,"phoneInterfaceCandidates":[)" + std::string(candidates) +
           R"(],"connectedIPhoneDetected":true,"internetSharingActive":false,"internetSharingState":")" +
           std::string(sharing) + R"(","blockingReasons":[]})";
}

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline OperatorHelperResponse decodedReply(const std::string& json) {
    auto decoded = decodeHelperResponse(bytesOf(json));
    if (!decoded) std::abort();
    return std::move(decoded).value();
}

}  // namespace vesk::testing
