/*
 * Turns one controller's request bytes into one encoded response and keeps that connection's
 * single state subscription. A request passes strict decoding, the operand check, the ownership
 * check and the dispatch to the shared runtime, in that order, and each gate answers by itself
 * when it refuses. On the way out a session snapshot is cut down when the peer may not act on that
 * session. Pushed preflight answers are built by the same function as requested ones, so both show
 * the same peer the same things. The mutex guards just the subscription pointer; cancelling and
 * starting happen after it is released.
 */
#include "helper/service/VeskPrivilegedHelperService.hpp"

#include "helper/texts/HelperTexts.hpp"

namespace vesk {

namespace {

// Echoes the request's id and operation and leaves the outcome and message to the caller, which
// has to set both.
OperatorHelperResponse baseResponse(const std::string& requestID, OperatorHelperOperation operation) {
    OperatorHelperResponse response;
    response.compatibilityRevision = OperatorHelperXPCContract::helperCompatibilityRevision;
    response.requestID = requestID;
    response.operation = operation;
    return response;
}

// The operands each handler needs; a request without them is refused untouched.
bool hasNeededOperands(const OperatorHelperRequest& request) {
    using Op = OperatorHelperOperation;
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when an operation is added.
    switch (request.operation()) {
        case Op::stopSession:
        case Op::emergencyIsolation:
        case Op::verifyRecovery:
        case Op::recoverControlledPath:
        case Op::startBoundedCapture:
            // Emergency isolation is exempt from the ownership check but not from naming its
            // session.
            return request.sessionID().has_value();
        case Op::runDiagnosticRecipe:
            return request.sessionID() && request.diagnosticRecipeID();
        case Op::exportEvidence:
            return request.sessionID() && request.exportID();
        case Op::readEvidenceArchiveChunk:
            // The offset is tested for being present, not for its value: offset 0, the start of
            // the archive, passes.
            return request.sessionID() && request.exportID() && request.evidenceArchiveOffset();
        case Op::preflight:
        case Op::status:
        case Op::startSession:
        // Rollback gets a fixed answer that reads no operand, so a missing session id does not
        // matter to it.
        case Op::rollbackSession:
            return true;
    }
    // Reached just by a value outside the enumerators, which is refused.
    return false;
}

// The operations that act on a session or read its evidence. Emergency
// isolation is left to every authorised peer: it only closes the path.
bool actsOnTheSession(OperatorHelperOperation operation) {
    using Op = OperatorHelperOperation;
    switch (operation) {
        case Op::stopSession:
        case Op::verifyRecovery:
        case Op::recoverControlledPath:
        case Op::startBoundedCapture:
        case Op::runDiagnosticRecipe:
        case Op::exportEvidence:
        case Op::readEvidenceArchiveChunk:
            return true;
        // Preflight and status may show a session as well, but they are not refused for it; what
        // they show is cut down in shownToThisPeer.
        case Op::preflight:
        case Op::status:
        case Op::startSession:
        case Op::emergencyIsolation:
        case Op::rollbackSession:
            return false;
    }
    // An operation value not listed above counts as acting on the session, so it has to pass the
    // ownership check.
    return true;
}

// A session as another user sees it: its identity and state, without the
// device, the profile receipt, the addresses, the DNS decisions, the logs or
// the capture.
OperatorSessionSnapshot withoutEvidence(const OperatorSessionSnapshot& snapshot) {
    // Starts from empty fields and copies in what may be shown, rather than clearing a full copy:
    // a field added to the snapshot later stays hidden until it is listed here.
    OperatorSessionSnapshot::Fields shown;
    const OperatorSessionSnapshot::Fields& all = snapshot.fields();
    shown.sessionID = all.sessionID;
    shown.lifecycle = all.lifecycle;
    shown.internetSharingState = all.internetSharingState;
    shown.phoneInterface = all.phoneInterface;
    shown.upstreamInterface = all.upstreamInterface;
    shown.dnsGateRunning = all.dnsGateRunning;
    shown.captureInProgress = all.captureInProgress;
    shown.teardownVerified = all.teardownVerified;
    shown.detail = all.detail;
    return OperatorSessionSnapshot(std::move(shown));
}

}  // namespace

Bytes encodeHelperResponse(const OperatorHelperResponse& response) {
    auto encoded = json::encode(response, json::standardForm);
    if (encoded) return Bytes::fromText(*encoded);
    // The fallback carries the ids, the operation and a fixed message, and drops the snapshot, the
    // preflight and the evidence fields, so it does not depend on the content that could not be
    // encoded.
    OperatorHelperResponse fallback = baseResponse(response.requestID, response.operation);
    fallback.sessionID = response.sessionID;
    fallback.outcome = OperatorHelperOutcome::failed;
    fallback.message = std::string(HelperTexts::serializationFailedPrefix) + "vesk::json::EncodeError" +
                       std::string(HelperTexts::serializationFailedSuffix);
    auto again = json::encode(fallback, json::standardForm);
    if (again) return Bytes::fromText(*again);
    return {};
}

std::shared_ptr<VeskPrivilegedHelperService> VeskPrivilegedHelperService::make(
    AuthorizedDivezerava divezerava, std::shared_ptr<const HelperServiceContext> context, PreflightCollectorPtr collector,
    std::weak_ptr<IpcConnection> connection) {
    // The constructor is private, so make_shared cannot reach it. The object must be owned by a
    // shared_ptr, because subscribeToState takes a weak_from_this of it.
    return std::shared_ptr<VeskPrivilegedHelperService>(
        new VeskPrivilegedHelperService(std::move(divezerava), std::move(context), std::move(collector), std::move(connection)));
}

Bytes VeskPrivilegedHelperService::perform(std::span<const std::uint8_t> requestBytes) {
    auto request = OperatorHelperRequest::decodeStrict(requestBytes);
    // Undecodable bytes and missing operands get the same answer, which takes nothing from the
    // request, not even its id.
    if (!request || !hasNeededOperands(*request)) {
        return encodeHelperResponse(OperatorHelperResponse::rejectedUntrustedRequest(false));
    }
    return encodeHelperResponse(makeResponse(*request));
}

OperatorHelperResponse VeskPrivilegedHelperService::resultResponse(const OperatorHelperRequest& request,
                                                                   SessionOperationResult result) const {
    OperatorHelperResponse response = baseResponse(request.requestID(), request.operation());
    response.outcome = result.outcome;
    response.message = std::move(result.message);
    // The result's own session id wins, then the snapshot's, else none: a result without an id but
    // with a snapshot of "vesk-s" answers with "vesk-s". This must come before the snapshot is
    // moved out below.
    response.sessionID = result.sessionID ? result.sessionID
                                          : (result.snapshot ? std::optional(result.snapshot->sessionID()) : std::nullopt);
    response.session = std::move(result.snapshot);
    response.evidenceLocation = std::move(result.evidenceLocation);
    response.evidenceArchiveName = std::move(result.evidenceArchiveName);
    response.evidenceArchiveSize = result.evidenceArchiveSize;
    response.evidenceArchiveSHA256 = std::move(result.evidenceArchiveSHA256);
    response.evidenceArchiveChunk = std::move(result.evidenceArchiveChunk);
    return response;
}

bool VeskPrivilegedHelperService::mayActOn(const std::string& sessionID) const {
    // Answered before the owner is looked up, so such a peer may also act on a session that has no
    // owner record.
    if (divezerava_.mayActOnEverySession) return true;
    const std::optional<uid_t> owner = context_->sessionRuntime->sessionOwner(sessionID);
    // No owner record means no for an ordinary peer, so an unknown session id is refused in the
    // same words as another user's session.
    return owner && *owner == divezerava_.userID;
}

OperatorHelperResponse VeskPrivilegedHelperService::shownToThisPeer(OperatorHelperResponse response) const {
    // Asks about the session in the response, not the one in the request: status and preflight
    // show a session the request did not have to name.
    if (response.session && !mayActOn(response.session->sessionID())) response.session = withoutEvidence(*response.session);
    return response;
}

OperatorHelperResponse VeskPrivilegedHelperService::makeResponse(const OperatorHelperRequest& request) {
    // Decided before dispatch, so a refused request does not reach the runtime's handlers; the
    // runtime is asked for the session's owner and nothing else.
    if (actsOnTheSession(request.operation()) && !mayActOn(request.sessionID().value_or(""))) {
        OperatorHelperResponse refused = baseResponse(request.requestID(), request.operation());
        refused.outcome = OperatorHelperOutcome::rejected;
        refused.message = std::string(HelperTexts::sessionOfAnotherUser);
        refused.sessionID = request.sessionID();
        return refused;
    }
    return shownToThisPeer(dispatch(request));
}

OperatorHelperResponse VeskPrivilegedHelperService::dispatch(const OperatorHelperRequest& request) {
    using Op = OperatorHelperOperation;
    SessionRuntime& runtime = *context_->sessionRuntime;
    const auto blocked = [&](std::string_view message) {
        OperatorHelperResponse response = baseResponse(request.requestID(), request.operation());
        response.outcome = OperatorHelperOutcome::blocked;
        response.message = std::string(message);
        return response;
    };
    // Operands are present: the request passed hasNeededOperands.
    const std::string sessionID = request.sessionID().value_or("");
    switch (request.operation()) {
        case Op::preflight:
            return preflightResponse(request);
        case Op::status: {
            // Status needs just the sharing state, so it asks for that one observation instead of
            // collecting a whole preflight.
            const OperatorInternetSharingState sharing = collector_->internetSharingObservation().state;
            SessionStatusResult status = runtime.status(sharing);
            OperatorHelperResponse response = baseResponse(request.requestID(), request.operation());
            response.outcome = OperatorHelperOutcome::completed;
            response.message = std::move(status.message);
            // Read before the snapshot is moved into the response on the next line; without a
            // session the id stays unset.
            if (status.snapshot) response.sessionID = status.snapshot->sessionID();
            response.session = std::move(status.snapshot);
            return response;
        }
        case Op::startSession: {
            // Comes first, so that a blocked start neither collects a preflight nor leaves an
            // observation in the ledger.
            if (!context_->isMonitoringActive()) return blocked(HelperTexts::monitoringUnavailable);
            OperatorPreflightSnapshot preflight = collector_->collect();
            // Tells the ledger whether this controller instance's preflight found a phone
            // interface candidate. The observation it returns goes to start along with the same
            // preflight, so both describe one moment.
            const OperatorDeviceConnectionObservation observation = context_->connectionLedger->observe(
                request.divezeravaInstanceID(), !preflight.phoneInterfaceCandidates().empty(), context_->now());
            return resultResponse(request, runtime.start(request, preflight, divezerava_, observation));
        }
        case Op::stopSession:
            return resultResponse(request, runtime.stop(sessionID, false));
        case Op::emergencyIsolation:
            // Emergency isolation is the same stop call with its second argument true.
            return resultResponse(request, runtime.stop(sessionID, true));
        case Op::verifyRecovery: {
            OperatorHelperResponse response = resultResponse(request, runtime.verifyRecovery(sessionID));
            // Set over whatever resultResponse chose, so the answer names the session asked about
            // even when the runtime returns neither an id nor a snapshot.
            response.sessionID = request.sessionID();
            return response;
        }
        case Op::recoverControlledPath: {
            OperatorHelperResponse response = resultResponse(request, runtime.recoverControlledPath(sessionID));
            response.sessionID = request.sessionID();
            return response;
        }
        case Op::rollbackSession:
            return blocked(HelperTexts::rollbackUnavailable);
        case Op::startBoundedCapture:
            return resultResponse(request, runtime.startBoundedCapture(sessionID));
        case Op::runDiagnosticRecipe:
            // Dereferenced without a check here; perform has refused requests without it. A caller
            // that enters through makeResponse must have made the same check.
            return resultResponse(request, runtime.runDiagnostic(sessionID, *request.diagnosticRecipeID()));
        case Op::exportEvidence: {
            // Absent materials become an empty set, and a material listed twice counts once.
            std::set<OperatorEvidenceOptionalMaterial> materials;
            if (request.evidenceOptionalMaterials())
                materials.insert(request.evidenceOptionalMaterials()->begin(), request.evidenceOptionalMaterials()->end());
            return resultResponse(request, runtime.exportEvidence(sessionID, *request.exportID(), materials));
        }
        case Op::readEvidenceArchiveChunk:
            return resultResponse(request,
                                  runtime.readEvidenceArchiveChunk(sessionID, *request.exportID(), *request.evidenceArchiveOffset()));
    }
    return blocked(HelperTexts::rollbackUnavailable);
}

// Serves requested preflights and every observation of a subscription. The latter do not pass
// through makeResponse, which is why the snapshot is cut down here too; a second pass over a
// snapshot already cut down changes nothing.
OperatorHelperResponse VeskPrivilegedHelperService::preflightResponse(const OperatorHelperRequest& request) {
    OperatorPreflightSnapshot preflight = collector_->collect();
    (void)context_->connectionLedger->observe(request.divezeravaInstanceID(), !preflight.phoneInterfaceCandidates().empty(),
                                              context_->now());
    // Uses the sharing state of the preflight just collected, so the session status and the
    // preflight in one answer rest on the same observation.
    SessionStatusResult status = context_->sessionRuntime->status(preflight.internetSharingState());
    OperatorHelperResponse response = baseResponse(request.requestID(), request.operation());
    response.outcome = OperatorHelperOutcome::completed;
    // Missing readiness changes the message, not the outcome: the preflight itself has completed.
    // It is read before the snapshot is moved on the next line.
    response.message = std::string(preflight.macReady() ? HelperTexts::preflightCompleted : HelperTexts::preflightBlocked);
    response.preflight = std::move(preflight);
    response.session = std::move(status.snapshot);
    return shownToThisPeer(std::move(response));
}

void VeskPrivilegedHelperService::subscribeToState(std::span<const std::uint8_t> requestBytes,
                                                   const std::function<void(Bytes)>& reply) {
    auto request = OperatorHelperRequest::decodeStrict(requestBytes);
    // The operand check is not needed here, since preflight, the one operation accepted, requires
    // none.
    if (!request || request->operation() != OperatorHelperOperation::preflight || connection_.expired()) {
        reply(encodeHelperResponse(OperatorHelperResponse::rejectedUntrustedRequest(true)));
        return;
    }
    // The service holds the subscription and the subscription holds this callback; a strong
    // pointer here would close a cycle and keep both alive.
    std::weak_ptr<VeskPrivilegedHelperService> weak = weak_from_this();
    auto observe = [weak](const OperatorHelperRequest& subscribed) {
        if (auto service = weak.lock()) return service->preflightResponse(subscribed);
        OperatorHelperResponse response = baseResponse(subscribed.requestID(), OperatorHelperOperation::preflight);
        response.outcome = OperatorHelperOutcome::unavailable;
        response.message = std::string(HelperTexts::observerUnavailable);
        return response;
    };
    HelperStateSubscriptionPtr subscription =
        HelperStateSubscription::make(*request, connection_, std::move(observe), context_->subscriptionHub);
    HelperStateSubscriptionPtr previous;
    {
        // Stored before it is started, so that an invalidation from here on finds the new
        // subscription and cancels it. The lock covers just the exchange.
        MutexLock lock(mutex_);
        previous = std::exchange(stateSubscription_, subscription);
    }
    // The old subscription is cancelled before the new one starts, both without the mutex held.
    if (previous) previous->cancel();
    subscription->start(reply);
}

void VeskPrivilegedHelperService::connectionInvalidated() {
    HelperStateSubscriptionPtr subscription;
    {
        MutexLock lock(mutex_);
        // Moving leaves the member null, so a second invalidation finds nothing to cancel and
        // waitsForPushes turns false.
        subscription = std::move(stateSubscription_);
    }
    if (subscription) subscription->cancel();
}

HelperStateSubscriptionPtr VeskPrivilegedHelperService::stateSubscription() const {
    MutexLock lock(mutex_);
    return stateSubscription_;
}

// The process check runs for each frame before its payload is looked at; a handler made without a
// process watch skips it.
void HelperConnectionHandler::received(const IpcFrame& frame) {
    std::shared_ptr<IpcConnection> connection = connection_.lock();
    if (!connection) return;
    // The peer must still be the process that was checked when it connected.
    if (process_ && !process_->unchanged()) {
        connection->close();
        return;
    }
    switch (frame.kind) {
        case IpcMessageKind::perform:
            connection->send(IpcMessageKind::reply, service_->perform(frame.payload.span()).span());
            return;
        case IpcMessageKind::subscribe:
            // The callback holds the connection weakly, so keeping the callback does not keep the
            // connection open.
            service_->subscribeToState(frame.payload.span(), [weak = connection_](Bytes reply) {
                if (auto target = weak.lock()) target->send(IpcMessageKind::reply, reply.span());
            });
            return;
        // These two kinds travel from the helper to the controller, so receiving one breaks the
        // protocol.
        case IpcMessageKind::reply:
        case IpcMessageKind::stateUpdate:
            connection->close();
            return;
    }
}

void HelperConnectionHandler::invalidated() { service_->connectionInvalidated(); }

bool HelperConnectionHandler::waitsForPushes() const {
    const HelperStateSubscriptionPtr subscription = service_->stateSubscription();
    // A cancelled subscription can still be stored, for instance after a failed push, so being
    // present is not enough.
    return subscription && !subscription->isCancelled();
}

}  // namespace vesk
