#include "platform/helperchannel/UnixHelperConnector.hpp"

#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>

#include "VeskCore/foundations/ThreadAnnotations.hpp"

namespace vesk {

namespace {

using ReplyHandler = std::function<void(const Bytes&)>;

struct QueuedRequest {
    Bytes request;
    ReplyHandler reply;
};

// Shared by the connection object and its reader thread, so either may go first.
struct ConnectionState {
    std::string socketPath;
    uid_t requiredServerUser;
    IpcLimits limits;
    HelperConnectionHandlers handlers;

    Mutex mutex;
    std::condition_variable_any queued;
    bool invalidated VESK_GUARDED_BY(mutex) = false;
    std::optional<IpcMessageKind> openedAs VESK_GUARDED_BY(mutex);
    std::shared_ptr<IpcSocket> socket VESK_GUARDED_BY(mutex);
    // Requests of a perform connection not sent yet, in the order given.
    std::deque<QueuedRequest> requests VESK_GUARDED_BY(mutex);
    // A handler under way on this connection's thread. An invalidation from
    // any other thread waits for it to return, and no handler starts after
    // one: what the handlers reach (their owner, often on the stack of the
    // thread that invalidates) may go once `invalidate` has returned.
    bool handling VESK_GUARDED_BY(mutex) = false;
    std::thread::id handlingThread VESK_GUARDED_BY(mutex);
    std::condition_variable_any handled;

    bool live() VESK_EXCLUDES(mutex) {
        MutexLock lock(mutex);
        return !invalidated;
    }

    void beginHandler() VESK_REQUIRES(mutex) {
        handling = true;
        handlingThread = std::this_thread::get_id();
    }
    void endHandler() VESK_EXCLUDES(mutex) {
        {
            MutexLock lock(mutex);
            handling = false;
        }
        handled.notify_all();
    }
    // Runs `handler` unless the connection has been invalidated.
    template <typename Handler>
    void handle(Handler&& handler) VESK_EXCLUDES(mutex) {
        {
            MutexLock lock(mutex);
            if (invalidated) return;
            beginHandler();
        }
        handler();
        endHandler();
    }
    // Marks the connection invalidated, and waits for a handler under way on
    // another thread than this one (a handler may invalidate its own
    // connection).
    void invalidateAndAwaitHandler() VESK_EXCLUDES(mutex) {
        MutexLock lock(mutex);
        invalidated = true;
        requests.clear();
        if (socket) socket->shutdown();
        queued.notify_all();
        while (handling && handlingThread != std::this_thread::get_id()) handled.wait(mutex);
    }

    // The next request to send, waiting for one unless `wait` is false;
    // nothing once the connection is invalidated.
    std::optional<QueuedRequest> nextRequest(bool wait = true) VESK_EXCLUDES(mutex) {
        MutexLock lock(mutex);
        while (wait && !invalidated && requests.empty()) queued.wait(mutex);
        if (invalidated || requests.empty()) return std::nullopt;
        QueuedRequest next = std::move(requests.front());
        requests.pop_front();
        return next;
    }

    void fail(const std::string& reason) VESK_EXCLUDES(mutex) {
        {
            MutexLock lock(mutex);
            if (invalidated) return;
            invalidated = true;
            if (socket) socket->shutdown();
            beginHandler();
        }
        if (handlers.failed) handlers.failed(reason);
        endHandler();
    }

    // Connects, checks the server, then either sends the queued performs one
    // at a time, each once the one before it has been answered, or opens the
    // subscription and follows its pushes.
    void run(IpcMessageKind kind, QueuedRequest first) {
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
        if (auto sent = channel->send(kind, first.request); !sent) return fail(std::string(rawValue(sent.error())));
        if (kind == IpcMessageKind::subscribe) {
            std::optional<Bytes> reply = awaitReply(*channel);
            if (!reply) return;
            if (first.reply) handle([&] { first.reply(*reply); });
            // Pushes until the connection ends; a second reply is dropped.
            while (live() && awaitReply(*channel)) {
            }
            return;
        }
        for (QueuedRequest current = std::move(first);;) {
            std::optional<Bytes> reply = awaitReply(*channel);
            if (!reply) return;
            // The request after this one goes out before this reply is
            // handed on, so the helper works on it meanwhile.
            std::optional<QueuedRequest> following = nextRequest(false);
            std::optional<IpcChannelError> unsent;
            if (following)
                if (auto sent = channel->send(kind, following->request); !sent) unsent = sent.error();
            if (current.reply) handle([&] { current.reply(*reply); });
            if (!live()) return;
            if (unsent) return fail(std::string(rawValue(*unsent)));
            if (!following) {
                following = nextRequest();
                if (!following) return;
                if (auto sent = channel->send(kind, following->request); !sent) return fail(std::string(rawValue(sent.error())));
            }
            current = std::move(*following);
        }
    }

    // Reads until a reply, handing pushed state on; nothing once the
    // connection has ended.
    std::optional<Bytes> awaitReply(IpcSocket& channel) {
        while (true) {
            auto frame = channel.receive();
            if (!frame) {
                fail(std::string(rawValue(frame.error())));
                return std::nullopt;
            }
            if (!live()) return std::nullopt;
            if (frame->kind == IpcMessageKind::reply) return std::move(frame->payload);
            if (frame->kind != IpcMessageKind::stateUpdate) {
                fail("unexpected frame from the helper");
                return std::nullopt;
            }
            if (handlers.stateUpdate) handle([&] { handlers.stateUpdate(frame->payload); });
        }
    }
};

class UnixHelperConnection final : public HelperConnection {
public:
    explicit UnixHelperConnection(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}
    ~UnixHelperConnection() override { invalidate(); }

    void perform(Bytes request, ReplyHandler reply) override {
        {
            MutexLock lock(state_->mutex);
            if (state_->invalidated || state_->openedAs == IpcMessageKind::subscribe) return;
            if (state_->openedAs) {
                state_->requests.push_back({std::move(request), std::move(reply)});
                state_->queued.notify_all();
                return;
            }
            state_->openedAs = IpcMessageKind::perform;
        }
        start(IpcMessageKind::perform, {std::move(request), std::move(reply)});
    }
    void subscribeToState(Bytes request, ReplyHandler reply) override {
        {
            MutexLock lock(state_->mutex);
            if (state_->openedAs || state_->invalidated) return;
            state_->openedAs = IpcMessageKind::subscribe;
        }
        start(IpcMessageKind::subscribe, {std::move(request), std::move(reply)});
    }
    void invalidate() override { state_->invalidateAndAwaitHandler(); }

private:
    void start(IpcMessageKind kind, QueuedRequest first) {
        std::thread([state = state_, kind, first = std::move(first)]() mutable { state->run(kind, std::move(first)); }).detach();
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
