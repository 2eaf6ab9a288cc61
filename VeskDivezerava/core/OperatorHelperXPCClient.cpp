/*
 * Carries requests to the helper in three ways: one connection per request, one channel for many
 * requests in order, and a state subscription with a first reply and later pushes. Replies,
 * connection failures and timeouts can race, so each object decides under its mutex which result
 * counts. Connections are invalidated and completions called outside that lock, with few
 * exceptions, because either may lead back into the same object. Connection callbacks hold their
 * owner weakly, so a late one finds nothing and does no harm to its lifetime.
 */
#include "VeskDivezerava/core/OperatorHelperXPCClient.hpp"

#include <algorithm>

namespace vesk {

namespace {

// One per one-shot request, shared by its reply, failure and timeout paths.
class RequestCompletion {
public:
    explicit RequestCompletion(OperatorHelperCompletion completion) : completion_(std::move(completion)) {}

    void setConnection(HelperConnectionPtr connection) VESK_EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        connection_ = std::move(connection);
    }

    // The timeout is cancelled by whichever result comes first, so that the
    // queue does not keep it, and this object, for the rest of its delay.
    // Held weakly: the timeout's work holds this object.
    void setTimer(const DispatchHandle& timer) VESK_EXCLUDES(mutex_) {
        // A result may arrive before the timer is stored. deliver then had no timer to cancel, so
        // the cancelling is done here instead.
        bool cancelNow = false;
        {
            MutexLock lock(mutex_);
            cancelNow = delivered_;
            if (!cancelNow) timer_ = timer;
        }
        if (cancelNow) timer->cancel();
    }

    // Ends the connection and lets go of it: the connection's handlers hold
    // this object, so keeping it would hold both for ever.
    void invalidate() VESK_EXCLUDES(mutex_) {
        // Moved out under the lock and ended outside it, since ending a connection may run
        // handlers that come back for the same mutex. A second call finds null and does nothing.
        HelperConnectionPtr connection;
        {
            MutexLock lock(mutex_);
            connection = std::move(connection_);
            connection_ = nullptr;
        }
        if (connection) connection->invalidate();
    }

    // The first result wins; the callback runs outside the lock.
    void deliver(OperatorHelperResult result) VESK_EXCLUDES(mutex_) {
        DispatchHandle timer;
        {
            MutexLock lock(mutex_);
            if (delivered_) return;
            delivered_ = true;
            // Null when no timer was stored yet or its work is already gone; there is then nothing
            // to cancel.
            timer = timer_.lock();
        }
        if (timer) timer->cancel();
        completion_(std::move(result));
    }

private:
    // Set once in the constructor and constant afterwards, so deliver can call it without the
    // lock.
    const OperatorHelperCompletion completion_;
    Mutex mutex_;
    HelperConnectionPtr connection_ VESK_GUARDED_BY(mutex_);
    std::weak_ptr<DispatchCancellable> timer_ VESK_GUARDED_BY(mutex_);
    bool delivered_ VESK_GUARDED_BY(mutex_) = false;
};

Bytes textBytes(const std::string& text) { return Bytes::fromText(text); }

}  // namespace

// The reply, the connection failure and the timeout all end in the holder's deliver, which lets
// only the first through.
void OperatorHelperXPCClient::perform(const OperatorHelperRequest& request, OperatorHelperCompletion completion) {
    auto holder = std::make_shared<RequestCompletion>(std::move(completion));
    auto encoded = json::encode(request, json::standardForm);
    if (!encoded) {
        // Completes before perform returns and before any connection is made, so callers must be
        // ready for a result during the call.
        holder->deliver(fail(HelperFailure::other("The request could not be encoded: " + encoded.error().message)));
        return;
    }
    // The timer holds the holder until it fires; the connection's callbacks
    // hold it weakly, so the connection and the holder never keep each other.
    std::weak_ptr<RequestCompletion> weak = holder;
    auto connection = connector_.connect(HelperConnectionHandlers{
        [weak](const std::string&) {
            if (auto held = weak.lock()) {
                held->invalidate();
                held->deliver(fail(HelperFailure::connectionUnavailable()));
            }
        },
        nullptr});
    holder->setConnection(connection);
    // Posted before the send. Once perform returns, this work is what keeps the holder alive, so
    // without it the weak pointers in the callbacks would find nothing and the result would be
    // lost.
    holder->setTimer(timers_.postAfter(requestTimeout, [holder] {
        holder->invalidate();
        holder->deliver(fail(HelperFailure::requestTimedOut()));
    }));
    connection->perform(textBytes(*encoded), [weak](const Bytes& reply) {
        if (auto held = weak.lock()) {
            // Delivered before the connection is ended, so a failure reported by that ending comes
            // second and is ignored.
            held->deliver(decodeHelperResponse(reply));
            held->invalidate();
        }
    });
}

// The connection is made after the object because its handler needs a weak pointer, which exists
// only once a shared_ptr owns the channel.
std::shared_ptr<OperatorHelperRequestChannel> OperatorHelperRequestChannel::open(OperatorHelperXPCClient& client) {
    auto channel = std::make_shared<OperatorHelperRequestChannel>(client);
    std::weak_ptr<OperatorHelperRequestChannel> weak = channel;
    auto connection = client.connector().connect(HelperConnectionHandlers{
        [weak](const std::string&) {
            if (auto self = weak.lock()) self->end(HelperFailure::connectionUnavailable());
        },
        nullptr});
    MutexLock lock(channel->mutex_);
    channel->connection_ = std::move(connection);
    return channel;
}

// Goes through close, so completions still waiting are dropped without being called.
OperatorHelperRequestChannel::~OperatorHelperRequestChannel() { close(); }

// What happens depends on the channel's state: an open one queues and sends, an ended one answers
// with the failure that ended it, and a closed one drops the completion without calling it.
void OperatorHelperRequestChannel::perform(const OperatorHelperRequest& request, OperatorHelperCompletion completion) {
    auto encoded = json::encode(request, json::standardForm);
    if (!encoded) {
        completion(fail(HelperFailure::other("The request could not be encoded: " + encoded.error().message)));
        return;
    }
    std::optional<HelperFailure> ended;
    {
        MutexLock lock(mutex_);
        if (closed_) return;
        ended = ended_;
        if (!ended) {
            const std::uint64_t id = nextID_++;
            std::weak_ptr<OperatorHelperRequestChannel> weak = weak_from_this();
            DispatchHandle timer = client_.timers().postAfter(OperatorHelperXPCClient::requestTimeout, [weak, id] {
                if (auto self = weak.lock()) self->timedOut(id);
            });
            // Queued before the send, so that the reply finds its entry at the front.
            waiting_.push_back({id, std::move(completion), std::move(timer)});
            // Sent under the lock, so that requests go out in the order
            // they are waited for; the connection calls nothing back here.
            connection_->perform(textBytes(*encoded), [weak, id](const Bytes& reply) {
                if (auto self = weak.lock()) self->replied(id, reply);
            });
        }
    }
    // Called after the lock is released, because the completion may use the channel again.
    if (ended) completion(fail(std::move(*ended)));
}

void OperatorHelperRequestChannel::replied(std::uint64_t id, const Bytes& reply) {
    std::optional<Waiting> answered;
    {
        MutexLock lock(mutex_);
        // Replies come in the order of the requests; one for a request that
        // has already failed is dropped.
        if (closed_ || ended_ || waiting_.empty() || waiting_.front().id != id) return;
        // Once taken from the queue under the lock, the request can no longer be failed by end or
        // dropped by close, so it is completed only here.
        answered = std::move(waiting_.front());
        waiting_.pop_front();
    }
    answered->timer->cancel();
    answered->completion(decodeHelperResponse(reply));
}

// One late request ends the whole channel. With requests 4, 5 and 6 waiting, a timeout of 4 gives
// all three the timeout failure, and later requests get it too.
void OperatorHelperRequestChannel::timedOut(std::uint64_t id) {
    {
        MutexLock lock(mutex_);
        // The timer may fire just as the reply is taken; a request no longer in the queue was
        // answered and must not end the channel.
        const bool waiting = std::any_of(waiting_.begin(), waiting_.end(), [id](const Waiting& w) { return w.id == id; });
        if (!waiting) return;
    }
    end(HelperFailure::requestTimedOut());
}

// The first failure is kept in ended_ and later ones are ignored. Every waiting request is
// completed with it, in the order sent.
void OperatorHelperRequestChannel::end(HelperFailure failure) {
    std::deque<Waiting> failed;
    HelperConnectionPtr connection;
    {
        MutexLock lock(mutex_);
        if (closed_ || ended_) return;
        ended_ = failure;
        // The swap empties the queue under the lock, so the completions can run outside it and
        // none is called twice.
        failed.swap(waiting_);
        connection = std::move(connection_);
        connection_ = nullptr;
    }
    if (connection) connection->invalidate();
    for (Waiting& waiting : failed) {
        waiting.timer->cancel();
        waiting.completion(fail(failure));
    }
}

// Unlike end, this is silent: waiting requests lose their timers but their completions are not
// called. It also works on a channel that has already ended, which then stops answering new
// requests with its failure.
void OperatorHelperRequestChannel::close() {
    std::deque<Waiting> dropped;
    HelperConnectionPtr connection;
    {
        MutexLock lock(mutex_);
        if (closed_) return;
        closed_ = true;
        dropped.swap(waiting_);
        connection = std::move(connection_);
        connection_ = nullptr;
    }
    if (connection) connection->invalidate();
    for (Waiting& waiting : dropped) waiting.timer->cancel();
}

// Reports nothing. The callbacks hold weak pointers that have expired by now, so what the
// connection does afterwards no longer reaches this object.
OperatorHelperStateSubscription::~OperatorHelperStateSubscription() {
    MutexLock lock(mutex_);
    if (firstReplyTimer_) firstReplyTimer_->cancel();
    if (connection_) connection_->invalidate();
}

// Needs a shared_ptr owner for weak_from_this. The connection and timer are stored before the
// subscribe message goes out, so the first reply finds the timer it has to cancel.
void OperatorHelperStateSubscription::start() {
    std::weak_ptr<OperatorHelperStateSubscription> weak = weak_from_this();
    auto encoded = json::encode(request_, json::standardForm);
    if (!encoded) {
        finishWithTransportFailure(HelperFailure::other("The request could not be encoded: " + encoded.error().message));
        return;
    }
    auto connection = client_.connector().connect(HelperConnectionHandlers{
        [weak](const std::string&) {
            if (auto self = weak.lock()) self->finishWithTransportFailure(HelperFailure::connectionUnavailable());
        },
        [weak](const Bytes& update) {
            if (auto self = weak.lock()) self->deliver(update, false);
        }});
    // Holds the subscription weakly, so a pending timeout does not keep alive one that its owner
    // has let go.
    auto timer = client_.timers().postAfter(OperatorHelperXPCClient::requestTimeout, [weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            // The lock covers only this check, because finishWithTransportFailure takes the same
            // mutex itself.
            MutexLock lock(self->mutex_);
            if (self->initialDelivered_) return;
        }
        self->finishWithTransportFailure(HelperFailure::requestTimedOut());
    });
    {
        MutexLock lock(mutex_);
        connection_ = connection;
        firstReplyTimer_ = timer;
        // The subscription may have ended before the connection was stored, when there was nothing
        // to invalidate. The new connection and timer are then ended here and nothing is sent.
        if (terminated_) {
            timer->cancel();
            connection->invalidate();
            return;
        }
    }
    connection->subscribeToState(textBytes(*encoded), [weak](const Bytes& reply) {
        if (auto self = weak.lock()) self->deliver(reply, true);
    });
}

// Ends the subscription without calling either callback; replies and failures that arrive later
// stop at the terminated_ check.
void OperatorHelperStateSubscription::terminate() {
    HelperConnectionPtr connection;
    {
        MutexLock lock(mutex_);
        if (terminated_) return;
        terminated_ = true;
        connection = connection_;
        if (firstReplyTimer_) firstReplyTimer_->cancel();
    }
    if (connection) connection->invalidate();
}

void OperatorHelperStateSubscription::deliver(const Bytes& bytes, bool isInitial) {
    // Decoding comes before the checks on order, so bytes that do not decode end the subscription
    // even when they are a push ahead of the first reply.
    auto decoded = decodeHelperResponse(bytes);
    if (!decoded) {
        finishWithTransportFailure(std::move(decoded).error());
        return;
    }
    bool first = false;
    {
        MutexLock lock(mutex_);
        if (terminated_) return;
        if (isInitial) {
            // Only one first reply counts. A repeat is dropped and is not passed on as an update.
            if (initialDelivered_) return;
            initialDelivered_ = true;
            first = true;
            if (firstReplyTimer_) firstReplyTimer_->cancel();
        } else if (!initialDelivered_) {
            return;  // a push that overtakes the first reply is lost
        }
    }
    (first ? initial_ : update_)(std::move(decoded).value());
}

// Setting terminated_ under the lock lets one failure through and silences whatever follows,
// including a failure caused by invalidating the connection below.
void OperatorHelperStateSubscription::finishWithTransportFailure(HelperFailure failure) {
    HelperConnectionPtr connection;
    bool afterFirst = false;
    {
        MutexLock lock(mutex_);
        if (terminated_) return;
        terminated_ = true;
        // Decides who hears of the failure: initial_ while the first reply is outstanding, update_
        // once it has been delivered.
        afterFirst = initialDelivered_;
        connection = connection_;
        if (firstReplyTimer_) firstReplyTimer_->cancel();
    }
    if (connection) connection->invalidate();
    (afterFirst ? update_ : initial_)(fail(std::move(failure)));
}

}  // namespace vesk
