// The view model's link to the helper: the one request path every operator
// request takes, and the live state subscription with its reconnects.

#include <algorithm>

#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"

namespace vesk {

namespace {

constexpr std::string_view rejectedOperation = "The controller rejected the requested operation.";

}  // namespace

// ---- The request path ----

void OperatorSessionViewModel::perform(OperatorHelperOperation operation, RequestOperands operands,
                                       bool startsControlledSession) {
    OperatorHelperRequest::Fields fields;
    fields.requestID = env_.mainQueue.makeUuid();
    fields.divezeravaInstanceID = divezeravaInstanceID_;
    fields.operation = operation;
    fields.sessionID = operands.sessionID;
    fields.profileID = operands.profileID;
    fields.interfaceName = operands.interfaceName;
    fields.confirmationID = operands.confirmationID;
    fields.exportID = operands.exportID;
    fields.diagnosticRecipeID = operands.diagnosticRecipeID;
    fields.evidenceOptionalMaterials = operands.evidenceOptionalMaterials;
    fields.profileDocumentData = std::move(operands.profileDocumentData);
    auto request = OperatorHelperRequest::make(std::move(fields));
    // Nothing has been sent, so no reply will come to lower the starting flag; it is lowered here.
    // The working flag has not been raised yet.
    if (!request) {
        if (startsControlledSession) setIsStartingControlledSession(false);
        setOperatorMessage(std::string(rejectedOperation));
        appendSessionLog("FAILURE", "Divezerava could not construct " + std::string(rawValue(operation)) + ": " +
                                        std::string(caseName(request.error())));
        return;
    }
    sessionLoggableRequestIDs_.insert(request->requestID());
    std::string listed = "helper_operation=" + std::string(rawValue(operation));
    if (operands.sessionID) listed += ", session=" + *operands.sessionID;
    if (operands.profileID) listed += ", profile=" + *operands.profileID;
    if (operands.interfaceName && !operands.interfaceName->empty()) listed += ", interface=" + *operands.interfaceName;
    appendSessionLog("REQUEST", "Divezerava sent a controlled Helper request: " + listed + ".");
    // Raised before the send, because the client completes before returning when the request
    // cannot be encoded.
    setIsWorking(true);
    client_.perform(*request, [toMain = mainPoster(), operation](OperatorHelperResult result) {
        toMain([result = std::move(result), operation](OperatorSessionViewModel& model) {
            model.setIsWorking(false);
            if (result.ok()) {
                model.apply(result.value());
                return;
            }
            // An isolation that got no answer says so, as long as nothing answered it since.
            if (operation == OperatorHelperOperation::emergencyIsolation && model.emergencyIsolation_ &&
                model.emergencyIsolation_->outcome.empty()) {
                // The record is changed as a copy and handed to publish as a whole, so the new
                // outcome goes out as a change of the emergencyIsolation field. The general
                // failure handling below still runs.
                auto record = *model.emergencyIsolation_;
                record.outcome = "UNREACHABLE";
                record.message = result.error().localizedDescription;
                model.publish(ObservedField::emergencyIsolation, model.emergencyIsolation_,
                              std::optional<EmergencyIsolationRecord>(std::move(record)));
            }
            model.applyHelperUnavailable(result.error());
        });
    });
}

// ---- The state subscription ----

void OperatorSessionViewModel::startStateSubscription() {
    // The stopped flag is cleared even when the call then finds a subscription running or being
    // opened and does nothing more.
    publish(ObservedField::stateSubscriptionStopped, stateSubscriptionStopped_, false);
    if (stateSubscription_ || isEstablishingStateSubscription_) return;
    // A waiting retry is cancelled so that the attempt is made now and not a second time later.
    // reconnectAttempts_ stays as it was: after one failure it is 1, so if this attempt fails too,
    // the next wait is 2 seconds.
    if (retryWorkItem_) {
        retryWorkItem_->cancel();
        retryWorkItem_.reset();
    }
    openStateSubscription();
}

// Shared by startStateSubscription and the retry timer. A one-shot preflight goes first, and the
// subscription is opened only from its successful reply, with the same request.
void OperatorSessionViewModel::openStateSubscription() {
    if (stateSubscription_ || isEstablishingStateSubscription_) return;
    OperatorHelperRequest::Fields fields;
    fields.requestID = env_.mainQueue.makeUuid();
    fields.divezeravaInstanceID = divezeravaInstanceID_;
    fields.operation = OperatorHelperOperation::preflight;
    auto request = OperatorHelperRequest::make(std::move(fields));
    if (!request) {
        // A request that cannot be built is treated like an unreachable helper, so the next
        // attempt comes after the usual delay with a fresh request ID.
        applyHelperUnavailable(HelperFailure::other(std::string(caseName(request.error()))));
        scheduleStateSubscriptionReconnect();
        return;
    }
    isEstablishingStateSubscription_ = true;
    // stopStateSubscription moves the generation on, so a reply that carries an older number is
    // known to belong to an abandoned attempt.
    const std::int64_t generation = subscriptionGeneration_;
    client_.perform(*request, [toMain = mainPoster(), request = *request, generation](OperatorHelperResult result) {
        toMain([result = std::move(result), request, generation](OperatorSessionViewModel& model) {
            // Checked before the establishing flag is touched, because a stale reply must not
            // clear the flag of a newer attempt.
            if (model.subscriptionGeneration_ != generation) return;
            model.isEstablishingStateSubscription_ = false;
            if (!result.ok()) {
                model.applyHelperUnavailable(result.error());
                model.scheduleStateSubscriptionReconnect();
                return;
            }
            model.apply(result.value());
            // An incompatible helper gets neither a subscription nor a retry. The establishing
            // flag is already down, so a later startStateSubscription can still ask again.
            if (model.helperCompatibilityMessage_) return;
            // Looked at again after apply, in case applying the reply stopped or replaced the
            // attempt.
            if (model.subscriptionGeneration_ == generation && !model.stateSubscription_)
                model.beginStateSubscription(request, generation);
        });
    });
}

// The two callbacks differ only in the initial flag. Both go through toMain, so subscriptionResult
// gets its model there and no pointer to it is captured.
void OperatorSessionViewModel::beginStateSubscription(const OperatorHelperRequest& request, std::int64_t generation) {
    auto forward = [toMain = mainPoster(), generation](bool initial) {
        return [toMain, generation, initial](OperatorHelperResult result) {
            toMain([result = std::move(result), generation, initial](OperatorSessionViewModel& model) {
                model.subscriptionResult(std::move(result), generation, initial);
            });
        };
    };
    // Stored before start, which can report an encoding failure before it returns;
    // subscriptionResult then has this pointer to reset. It has to be a shared_ptr because start
    // calls weak_from_this.
    stateSubscription_ = std::make_shared<OperatorHelperStateSubscription>(client_, request, forward(true), forward(false));
    stateSubscription_->start();
}

void OperatorSessionViewModel::subscriptionResult(OperatorHelperResult result, std::int64_t generation, bool initial) {
    if (subscriptionGeneration_ != generation) return;
    if (!result.ok()) {
        // A failed subscription has already ended itself. It must be let go here, since
        // openStateSubscription returns at once while the pointer is set and the retry would do
        // nothing.
        stateSubscription_.reset();
        applyHelperUnavailable(result.error());
        scheduleStateSubscriptionReconnect();
        return;
    }
    apply(result.value());
    if (!initial) return;
    if (helperCompatibilityMessage_) {
        if (stateSubscription_) stateSubscription_->terminate();
        stateSubscription_.reset();
    } else {
        // Only the first reply of a subscription resets the count. A helper that answers
        // preflights but drops subscriptions therefore keeps being retried at growing intervals.
        reconnectAttempts_ = 0;
    }
}

void OperatorSessionViewModel::scheduleStateSubscriptionReconnect() {
    if (helperCompatibilityMessage_ || retryWorkItem_) return;
    const std::int64_t attempts = reconnectAttempts_;
    // The delay doubles up to a cap: 0 attempts give 1 second, 4 give 16, and 5 give 32, cut to
    // 30. The inner minimum keeps the shift small however far the count grows.
    const std::int64_t seconds = std::min<std::int64_t>(30, std::int64_t(1) << std::min<std::int64_t>(attempts, 5));
    reconnectAttempts_ = attempts + 1;
    // The work captures this as a plain pointer, so the token is tested before any member is
    // touched.
    std::weak_ptr<int> alive = alive_;
    retryWorkItem_ = env_.mainQueue.postAfter(std::chrono::seconds(seconds), [this, alive] {
        if (alive.expired()) return;
        // Cleared before opening, because opening can fail at once and schedule again, which is
        // refused while this handle is set.
        retryWorkItem_.reset();
        openStateSubscription();
    });
}

void OperatorSessionViewModel::stopStateSubscription() {
    if (retryWorkItem_) {
        retryWorkItem_->cancel();
        retryWorkItem_.reset();
    }
    if (stateSubscription_) {
        stateSubscription_->terminate();
        stateSubscription_.reset();
    }
    reconnectAttempts_ = 0;
    isEstablishingStateSubscription_ = false;
    // Replies still in flight carry the old number and are dropped by openStateSubscription and
    // subscriptionResult, so a new start can follow right away without mixing with them.
    ++subscriptionGeneration_;
    publish(ObservedField::stateSubscriptionStopped, stateSubscriptionStopped_, true);
}

}  // namespace vesk
