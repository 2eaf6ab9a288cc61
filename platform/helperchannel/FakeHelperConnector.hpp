#pragma once
// Test fake of the helper channel: every connection is recorded with the
// message it was opened with, and the test answers, pushes or breaks it on
// its own thread.

#include <optional>
#include <vector>

#include "platform/helperchannel/HelperConnection.hpp"
#include "platform/ipc/IpcFrame.hpp"

namespace vesk {

class FakeHelperConnection final : public HelperConnection {
public:
    explicit FakeHelperConnection(HelperConnectionHandlers handlers) : handlers_(std::move(handlers)) {}

    void perform(Bytes request, std::function<void(const Bytes&)> reply) override {
        kind = IpcMessageKind::perform;
        this->request = std::move(request);
        reply_ = std::move(reply);
    }
    void subscribeToState(Bytes request, std::function<void(const Bytes&)> reply) override {
        kind = IpcMessageKind::subscribe;
        this->request = std::move(request);
        reply_ = std::move(reply);
    }
    void invalidate() override { invalidated = true; }

    // Delivers as the channel would: nothing once invalidated, one reply at most.
    void reply(const Bytes& bytes) {
        if (invalidated || replied_ || !reply_) return;
        replied_ = true;
        reply_(bytes);
    }
    void push(const Bytes& bytes) {
        if (!invalidated && handlers_.stateUpdate) handlers_.stateUpdate(bytes);
    }
    void fail(const std::string& reason = "closed") {
        if (invalidated) return;
        invalidated = true;
        if (handlers_.failed) handlers_.failed(reason);
    }

    std::optional<IpcMessageKind> kind;
    Bytes request;
    bool invalidated = false;

private:
    HelperConnectionHandlers handlers_;
    std::function<void(const Bytes&)> reply_;
    bool replied_ = false;
};

class FakeHelperConnector final : public HelperConnector {
public:
    HelperConnectionPtr connect(HelperConnectionHandlers handlers) override {
        auto connection = std::make_shared<FakeHelperConnection>(std::move(handlers));
        connections.push_back(connection);
        return connection;
    }
    std::vector<std::shared_ptr<FakeHelperConnection>> connections;
};

}  // namespace vesk
