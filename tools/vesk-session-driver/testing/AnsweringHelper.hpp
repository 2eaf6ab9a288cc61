#pragma once

// A helper for the driver's tests that answers every request at once, on the
// connection it came on: the request's ID and operation, with one outcome
// and message for all of them.

#include <memory>
#include <string>
#include <utility>

#include "VeskCore/contract/OperatorHelperResponse.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "platform/ipc/IpcListener.hpp"

namespace vesk::testing {

class AnsweringHelper final : public IpcListenerDelegate {
public:
    explicit AnsweringHelper(OperatorHelperOutcome outcome = OperatorHelperOutcome::completed,
                             std::string message = "No controlled session is active.")
        : outcome_(outcome), message_(std::move(message)) {}

    std::shared_ptr<IpcConnectionHandler> accept(const IpcConnectionPtr& connection) override {
        struct Handler final : IpcConnectionHandler {
            Handler(IpcConnectionPtr connection, OperatorHelperOutcome outcome, std::string message)
                : connection(std::move(connection)), outcome(outcome), message(std::move(message)) {}
            void received(const IpcFrame& frame) override {
                auto request = OperatorHelperRequest::decodeStrict(frame.payload.span());
                OperatorHelperResponse response;
                response.compatibilityRevision = OperatorHelperXPCContract::helperCompatibilityRevision;
                response.requestID = request ? request->requestID() : "untrusted-request";
                response.operation = request ? request->operation() : OperatorHelperOperation::status;
                response.outcome = outcome;
                response.message = message;
                connection->send(IpcMessageKind::reply, byteSpan(json::encode(response, json::standardForm).value()));
            }
            void invalidated() override {}
            IpcConnectionPtr connection;
            OperatorHelperOutcome outcome;
            std::string message;
        };
        return std::make_shared<Handler>(connection, outcome_, message_);
    }

private:
    OperatorHelperOutcome outcome_;
    std::string message_;
};

}  // namespace vesk::testing
