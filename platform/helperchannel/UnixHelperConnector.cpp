#include "platform/helperchannel/UnixHelperConnector.hpp"

#include <thread>

#include "VeskCore/foundations/ThreadAnnotations.hpp"

namespace vesk {

namespace {

// Shared by the connection object and its reader thread, so either may go first.
struct ConnectionState {
    std::string socketPath;
    uid_t requiredServerUser;
    IpcLimits limits;
    HelperConnectionHandlers handlers;

    Mutex mutex;
    bool invalidated VESK_GUARDED_BY(mutex) = false;
    bool opened VESK_GUARDED_BY(mutex) = false;
    std::shared_ptr<IpcSocket> socket VESK_GUARDED_BY(mutex);

    bool live() VESK_EXCLUDES(mutex) {
        MutexLock lock(mutex);
        return !invalidated;
    }

    void fail(const std::string& reason) VESK_EXCLUDES(mutex) {
        {
            MutexLock lock(mutex);
            if (invalidated) return;
            invalidated = true;
            if (socket) socket->shutdown();
        }
        if (handlers.failed) handlers.failed(reason);
    }

    void run(IpcMessageKind kind, const Bytes& request, const std::function<void(const Bytes&)>& reply) {
        auto connected = IpcSocket::connect(socketPath, limits);
        if (!connected) return fail("connection failed: " + connected.error());
        std::shared_ptr<IpcSocket> channel = std::move(connected).value();
        auto peer = channel->peerCredentials();
        if (!peer) return fail("peer credentials unavailable: " + peer.error());
        if (peer->uid != requiredServerUser) {
            channel->shutdown();
            return fail("the helper's socket is not served by the privileged user");
        }
        {
            MutexLock lock(mutex);
            if (invalidated) return channel->shutdown();
            socket = channel;
        }
        if (auto sent = channel->send(kind, request); !sent) return fail(std::string(rawValue(sent.error())));
        bool replied = false;
        while (true) {
            auto frame = channel->receive();
            if (!frame) return fail(std::string(rawValue(frame.error())));
            if (!live()) return;
            if (frame->kind == IpcMessageKind::reply) {
                if (replied) continue;
                replied = true;
                if (reply) reply(frame->payload);
            } else if (frame->kind == IpcMessageKind::stateUpdate) {
                if (handlers.stateUpdate) handlers.stateUpdate(frame->payload);
            } else {
                return fail("unexpected frame from the helper");
            }
        }
    }
};

class UnixHelperConnection final : public HelperConnection {
public:
    explicit UnixHelperConnection(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}
    ~UnixHelperConnection() override { invalidate(); }

    void perform(Bytes request, std::function<void(const Bytes&)> reply) override {
        open(IpcMessageKind::perform, std::move(request), std::move(reply));
    }
    void subscribeToState(Bytes request, std::function<void(const Bytes&)> reply) override {
        open(IpcMessageKind::subscribe, std::move(request), std::move(reply));
    }
    void invalidate() override {
        MutexLock lock(state_->mutex);
        state_->invalidated = true;
        if (state_->socket) state_->socket->shutdown();
    }

private:
    void open(IpcMessageKind kind, Bytes request, std::function<void(const Bytes&)> reply) {
        {
            MutexLock lock(state_->mutex);
            if (state_->opened || state_->invalidated) return;
            state_->opened = true;
        }
        std::thread([state = state_, kind, request = std::move(request), reply = std::move(reply)] {
            state->run(kind, request, reply);
        }).detach();
    }

    std::shared_ptr<ConnectionState> state_;
};

}  // namespace

HelperConnectionPtr UnixHelperConnector::connect(HelperConnectionHandlers handlers) {
    auto state = std::make_shared<ConnectionState>();
    state->socketPath = socketPath_;
    state->requiredServerUser = requiredServerUser_;
    state->limits = limits_;
    state->handlers = std::move(handlers);
    return std::make_shared<UnixHelperConnection>(std::move(state));
}

}  // namespace vesk
