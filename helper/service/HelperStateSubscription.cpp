/*
 * Carries one subscription from its first reply to its last push. Once start has replied and
 * joined the hub, changeObserved queues a round on the subscription's queue, and
 * publishChangeIfNeeded compares the new bytes with the last ones and sends them if they differ.
 * The cancelled flag is tested again after each unlocked stretch, since cancel may run in between.
 */
#include "helper/service/HelperStateSubscription.hpp"

#include "helper/service/VeskPrivilegedHelperService.hpp"

namespace vesk {

std::shared_ptr<HelperStateSubscription> HelperStateSubscription::make(OperatorHelperRequest request,
                                                                       std::weak_ptr<IpcConnection> connection,
                                                                       Observe observe, HelperStateSubscriptionHubPtr hub) {
    return std::shared_ptr<HelperStateSubscription>(
        new HelperStateSubscription(std::move(request), std::move(connection), std::move(observe), std::move(hub)));
}

HelperStateSubscription::~HelperStateSubscription() { cancel(); }

void HelperStateSubscription::start(const std::function<void(Bytes)>& reply) {
    std::shared_ptr<IpcConnection> connection = connection_.lock();
    if (!connection) {
        reply({});
        return;
    }
    Bytes first = encodeHelperResponse(observe_(request_));
    {
        MutexLock lock(lock_);
        if (cancelled_) {
            reply({});
            return;
        }
        // Kept while started, so pushes can go out; released by cancel.
        observer_ = connection;
        latestResponseData_ = first;
    }
    // Replying before joining the hub puts the first answer ahead of any pushed update. Without a
    // hub, this reply is all the subscriber gets.
    reply(std::move(first));
    if (!hub_) return;

    DispatchQueuePtr queue = hub_->makePublishingQueue();
    {
        MutexLock lock(lock_);
        if (cancelled_) return;
        queue_ = std::move(queue);
    }
    hub_->add(shared_from_this());
    // A cancel that ran meanwhile removed nothing yet: remove now.
    if (isCancelled()) hub_->remove(this);
}

void HelperStateSubscription::changeObserved() {
    std::weak_ptr<HelperStateSubscription> weak = weak_from_this();
    MutexLock lock(lock_);
    if (cancelled_ || !queue_ || publishPending_) return;
    publishPending_ = true;
    queue_->async([weak] {
        if (auto subscription = weak.lock()) subscription->publishChangeIfNeeded();
    });
}

void HelperStateSubscription::publishChangeIfNeeded() {
    {
        // A change from now on asks for another round.
        MutexLock lock(lock_);
        // Cleared before the answer is computed: a change arriving during the computation may
        // already be missed by it, and so must be able to queue another round.
        publishPending_ = false;
    }
    Bytes answer = encodeHelperResponse(observe_(request_));
    std::shared_ptr<IpcConnection> observer;
    {
        MutexLock lock(lock_);
        if (cancelled_ || !observer_) return;
        if (latestResponseData_ && *latestResponseData_ == answer) return;
        latestResponseData_ = answer;
        // This copy keeps the connection alive through the send below, even if cancel drops
        // observer_ meanwhile.
        observer = observer_;
    }
    if (!observer->send(IpcMessageKind::stateUpdate, answer.span())) cancel();
}

void HelperStateSubscription::cancel() {
    // The connection and queue are moved into these locals so that their references are released
    // on return, after the lock is let go.
    std::shared_ptr<IpcConnection> observer;
    DispatchQueuePtr queue;
    {
        MutexLock lock(lock_);
        if (cancelled_) return;
        cancelled_ = true;
        observer = std::move(observer_);
        queue = std::move(queue_);
    }
    if (hub_) hub_->remove(this);
}

bool HelperStateSubscription::isCancelled() const {
    MutexLock lock(lock_);
    return cancelled_;
}

}  // namespace vesk
