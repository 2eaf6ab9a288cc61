#pragma once
// One connection's long-lived state subscription: the first answer goes back
// as the reply, then a new answer is pushed whenever a debounced system event
// or a write to a session's files (its status, its logs) changes its encoded
// bytes. The events come from the helper's one subscription monitor
// (HelperStateSubscriptionHub); the answer is computed on the subscription's
// own queue with no lock held (it takes the runtime's lock inside the status
// call) and pushed after the subscription's lock is released, so a slow or
// vanished subscriber holds up nothing but its own queue, and a failed push
// ends it.

#include <functional>
#include <memory>
#include <optional>

#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/contract/OperatorHelperResponse.hpp"
#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "helper/service/HelperStateSubscriptionHub.hpp"
#include "platform/ipc/IpcConnection.hpp"

namespace vesk {

class HelperStateSubscription : public std::enable_shared_from_this<HelperStateSubscription> {
public:
    using Observe = std::function<OperatorHelperResponse(const OperatorHelperRequest&)>;

    static std::shared_ptr<HelperStateSubscription> make(OperatorHelperRequest request, std::weak_ptr<IpcConnection> connection,
                                                         Observe observe, HelperStateSubscriptionHubPtr hub);
    ~HelperStateSubscription();

    // Replies with the current answer (empty bytes when the connection is
    // gone), then hears of the hub's changes.
    void start(const std::function<void(Bytes)>& reply) VESK_EXCLUDES(lock_);
    // A change was seen: the answer is recomputed on the subscription's own
    // queue, once for any number of changes that arrive while one waits.
    void changeObserved() VESK_EXCLUDES(lock_);
    // Pushes the answer when its bytes changed.
    void publishChangeIfNeeded() VESK_EXCLUDES(lock_);
    // Final and idempotent: no further change is heard, no further push.
    void cancel() VESK_EXCLUDES(lock_);
    bool isCancelled() const VESK_EXCLUDES(lock_);

private:
    HelperStateSubscription(OperatorHelperRequest request, std::weak_ptr<IpcConnection> connection, Observe observe,
                            HelperStateSubscriptionHubPtr hub)
        : request_(std::move(request)), connection_(std::move(connection)), observe_(std::move(observe)), hub_(std::move(hub)) {}

    const OperatorHelperRequest request_;
    const std::weak_ptr<IpcConnection> connection_;
    const Observe observe_;
    const HelperStateSubscriptionHubPtr hub_;
    mutable Mutex lock_;
    // The connection to push on, kept once started (the observer).
    std::shared_ptr<IpcConnection> observer_ VESK_GUARDED_BY(lock_);
    // Where answers are computed and pushed; made at start.
    DispatchQueuePtr queue_ VESK_GUARDED_BY(lock_);
    bool publishPending_ VESK_GUARDED_BY(lock_) = false;
    std::optional<Bytes> latestResponseData_ VESK_GUARDED_BY(lock_);
    bool cancelled_ VESK_GUARDED_BY(lock_) = false;
};

using HelperStateSubscriptionPtr = std::shared_ptr<HelperStateSubscription>;

}  // namespace vesk
