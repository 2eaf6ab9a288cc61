#pragma once
// Test fake of the helper channel: every connection is recorded with the
// messages sent on it, and the test answers them in turn, pushes or breaks
// it on its own thread.

#include <optional>
#include <vector>

#include "platform/helperchannel/HelperConnection.hpp"
#include "platform/ipc/IpcFrame.hpp"

namespace vesk {

class FakeHelperConnection final : public HelperConnection {
public:
    explicit FakeHelperConnection(HelperConnectionHandlers handlers) : handlers_(std::move(handlers)) {}

    void perform(Bytes request, std::function<void(const Bytes&)> reply) override {
        if (kind == IpcMessageKind::subscribe) return;
        kind = IpcMessageKind::perform;
        this->request = request;
        exchanges_.push_back({std::move(request), std::move(reply)});
    }
    void subscribeToState(Bytes request, std::function<void(const Bytes&)> reply) override {
        if (kind) return;
        kind = IpcMessageKind::subscribe;
        this->request = request;
        exchanges_.push_back({std::move(request), std::move(reply)});
    }
    void invalidate() override { invalidated = true; }

    // Answers the oldest request not answered yet, as the channel would:
    // nothing once invalidated, one reply per request at most.
    void reply(const Bytes& bytes) {
        if (invalidated || answered_ >= exchanges_.size()) return;
        auto handler = std::move(exchanges_[answered_++].reply);
        if (handler) handler(bytes);
    }
    void push(const Bytes& bytes) {
        if (!invalidated && handlers_.stateUpdate) handlers_.stateUpdate(bytes);
    }
    void fail(const std::string& reason = "closed") {
        if (invalidated) return;
        invalidated = true;
        if (handlers_.failed) handlers_.failed(reason);
    }

    // The request the next `reply` answers, if any is waiting.
    const Bytes* awaitingReply() const {
        return invalidated || answered_ >= exchanges_.size() ? nullptr : &exchanges_[answered_].request;
    }
    std::size_t requestCount() const { return exchanges_.size(); }

    std::optional<IpcMessageKind> kind;
    Bytes request;  // the latest request
    bool invalidated = false;

private:
    struct Exchange {
        Bytes request;
        std::function<void(const Bytes&)> reply;
    };
    HelperConnectionHandlers handlers_;
    std::vector<Exchange> exchanges_;
    std::size_t answered_ = 0;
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
