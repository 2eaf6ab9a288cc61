#pragma once
// The console's ways of talking to the helper. The one-shot client sends
// one request on a fresh connection and delivers exactly one result: the
// decoded reply, a transport failure, or `requestTimedOut` after 75 seconds
// (a later reply is dropped). A request channel sends a run of requests, one
// after another, on one connection. The state subscription sends the opening
// request on a connection of its own, delivers the first reply through
// `initial` and every later push through `update`, and reports at most one
// failure, never after it was terminated. Its first reply is awaited no
// longer than a one-shot reply: a helper that accepts the connection and then
// stays silent ends it with `requestTimedOut`.
//
// Results are delivered on the channel's threads or on the timer queue;
// callers move them to the main thread themselves.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "VeskDivezerava/core/OperatorHelperTransportError.hpp"
#include "platform/helperchannel/HelperConnection.hpp"
#include "platform/mainqueue/MainQueue.hpp"

namespace vesk {

using OperatorHelperCompletion = std::function<void(OperatorHelperResult)>;

class OperatorHelperXPCClient {
public:
    static constexpr std::chrono::milliseconds requestTimeout{75000};

    // `timers` runs the timeouts.
    OperatorHelperXPCClient(HelperConnector& connector, MainQueue& timers) : connector_(connector), timers_(timers) {}

    // Calls `completion` exactly once; within this call when the request cannot be encoded.
    void perform(const OperatorHelperRequest& request, OperatorHelperCompletion completion);

    HelperConnector& connector() { return connector_; }
    MainQueue& timers() { return timers_; }

private:
    HelperConnector& connector_;
    MainQueue& timers_;
};

// Requests that follow one another (an evidence archive's blocks) on one
// connection, without a new connection, helper check and channel thread for
// each. Every request gets one result, as from the one-shot client, and its
// own 75-second timeout. A timeout or a broken connection ends the channel:
// the requests waiting then, and any given later, fail the same way. After
// `close` (also what releasing the channel does) nothing more is delivered.
class OperatorHelperRequestChannel : public std::enable_shared_from_this<OperatorHelperRequestChannel> {
public:
    static std::shared_ptr<OperatorHelperRequestChannel> open(OperatorHelperXPCClient& client);
    explicit OperatorHelperRequestChannel(OperatorHelperXPCClient& client) : client_(client) {}
    ~OperatorHelperRequestChannel();

    // Calls `completion` once, unless the channel is closed first; within
    // this call when the request cannot be encoded or the channel has ended.
    void perform(const OperatorHelperRequest& request, OperatorHelperCompletion completion) VESK_EXCLUDES(mutex_);
    void close() VESK_EXCLUDES(mutex_);

private:
    struct Waiting {
        std::uint64_t id;
        OperatorHelperCompletion completion;
        DispatchHandle timer;
    };
    void replied(std::uint64_t id, const Bytes& reply) VESK_EXCLUDES(mutex_);
    void end(HelperFailure failure) VESK_EXCLUDES(mutex_);
    void timedOut(std::uint64_t id) VESK_EXCLUDES(mutex_);

    OperatorHelperXPCClient& client_;
    Mutex mutex_;
    HelperConnectionPtr connection_ VESK_GUARDED_BY(mutex_);
    std::deque<Waiting> waiting_ VESK_GUARDED_BY(mutex_);
    std::uint64_t nextID_ VESK_GUARDED_BY(mutex_) = 0;
    std::optional<HelperFailure> ended_ VESK_GUARDED_BY(mutex_);
    bool closed_ VESK_GUARDED_BY(mutex_) = false;
};

class OperatorHelperStateSubscription : public std::enable_shared_from_this<OperatorHelperStateSubscription> {
public:
    OperatorHelperStateSubscription(OperatorHelperXPCClient& client, OperatorHelperRequest request,
                                    OperatorHelperCompletion initial, OperatorHelperCompletion update)
        : client_(client), request_(std::move(request)), initial_(std::move(initial)), update_(std::move(update)) {}
    ~OperatorHelperStateSubscription();

    // Opens the connection and sends the subscription request.
    void start() VESK_EXCLUDES(mutex_);
    // Ends the subscription without reporting anything.
    void terminate() VESK_EXCLUDES(mutex_);

    const OperatorHelperRequest& request() const { return request_; }

    // Entry points of the channel (public for the channel's callbacks).
    void deliver(const Bytes& bytes, bool isInitial) VESK_EXCLUDES(mutex_);
    void finishWithTransportFailure(HelperFailure failure) VESK_EXCLUDES(mutex_);

private:
    OperatorHelperXPCClient& client_;
    const OperatorHelperRequest request_;
    const OperatorHelperCompletion initial_;
    const OperatorHelperCompletion update_;

    Mutex mutex_;
    HelperConnectionPtr connection_ VESK_GUARDED_BY(mutex_);
    DispatchHandle firstReplyTimer_ VESK_GUARDED_BY(mutex_);
    bool initialDelivered_ VESK_GUARDED_BY(mutex_) = false;
    bool terminated_ VESK_GUARDED_BY(mutex_) = false;
};

}  // namespace vesk
