#include "tools/vesk-session-driver/HelperSessionClient.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/ipc/IpcListener.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// A helper that answers every request at once: COMPLETED, with the request's
// operation, on the connection it came on.
class AnsweringDelegate final : public IpcListenerDelegate {
public:
    std::shared_ptr<IpcConnectionHandler> accept(const IpcConnectionPtr& connection) override {
        struct Handler final : IpcConnectionHandler {
            explicit Handler(IpcConnectionPtr connection) : connection(std::move(connection)) {}
            void received(const IpcFrame& frame) override {
                auto request = OperatorHelperRequest::decodeStrict(frame.payload.span());
                OperatorHelperResponse response;
                response.compatibilityRevision = OperatorHelperXPCContract::helperCompatibilityRevision;
                response.requestID = request ? request->requestID() : "untrusted-request";
                response.operation = request ? request->operation() : OperatorHelperOperation::status;
                response.message = "No controlled session is active.";
                connection->send(IpcMessageKind::reply, byteSpan(json::encode(response, json::standardForm).value()));
            }
            void invalidated() override {}
            IpcConnectionPtr connection;
        };
        return std::make_shared<Handler>(connection);
    }
};

// Each result is handed back as soon as the reply arrives, not at the next
// turn of the waiting loop: five requests to a helper that answers at once
// take a fraction of the one second that loop waits.
TEST(HelperSessionClient, ReturnsAsSoonAsTheReplyArrives) {
    testing::TemporaryDirectory directory;
    const std::string socketPath = directory.file("helper.sock");
    auto listener = IpcListener::listen(socketPath, std::make_shared<AnsweringDelegate>());
    ASSERT_TRUE(listener.ok()) << listener.error();

    HelperSessionClient client(socketPath);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        OperatorHelperRequest::Fields fields;
        fields.operation = OperatorHelperOperation::status;
        const OperatorHelperResult result = client.perform(std::move(fields));
        ASSERT_TRUE(result.ok()) << result.error().localizedDescription;
        EXPECT_EQ(result->operation, OperatorHelperOperation::status);
        EXPECT_EQ(result->message, "No controlled session is active.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
}

}  // namespace
}  // namespace vesk
