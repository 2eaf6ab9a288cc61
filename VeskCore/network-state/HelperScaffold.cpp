/*
 * Builds the helper's verify result from a collector: the proof is fetched first and carried
 * through untouched, then the observation alone decides the drift list, the state hash and the
 * recommended transition. The fixture's proof is made from its stored fidelity check and goes
 * through the same error conversion a runtime failure would. The recovery card is fixed text that
 * depends on no collected state.
 */
#include "VeskCore/network-state/HelperScaffold.hpp"

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {

namespace {

// Hands a success on by move. On failure std::visit builds the wider HelperCollectingError from
// the alternative held, so callers see one error type.
template <class T>
Result<T, HelperCollectingError> passedOn(Result<T, RuntimeCollectionFailure> result) {
    if (result) return std::move(result).value();
    return fail(std::visit([](auto&& error) { return HelperCollectingError(std::move(error)); },
                           std::move(result).error()));
}

}  // namespace

Result<DynamicAnchorFidelityRuntimeProof, HelperCollectingError>
FixtureHelperReadOnlyCollector::collectDynamicAnchorFidelityProof() {
    return passedOn(PFReadOnlyRuntimeCollector::makeProof(anchorFidelity, PFReadOnlyRuntimeCollector::commandPlan(), {}));
}

namespace HelperScaffold {

Result<VerifyTransitionResultPayload, HelperCollectingError> makeVerifyResult(HelperReadOnlyCollecting& collector) {
    VESK_TRY(DynamicAnchorFidelityRuntimeProof proof, collector.collectDynamicAnchorFidelityProof());
    VESK_TRY(OwnedRoutingObservation observation, collector.collectOwnedRoutingObservation());
    std::vector<StateDrift> drifts;
    if (observation.requiresEmergencyIsolation())
        drifts.push_back({DriftKind::downstreamDisappeared, DriftSeverity::critical,
                          "Owned routing observation requires fail-closed.", true});
    // The hash covers the observation only, so a different proof leaves it unchanged.
    VESK_TRY(std::string observedStateHash, StableHash::hash(observation));
    std::optional<HelperTransition> recommended;
    // Derived from the drift list, so a recommendation is present exactly when a drift is.
    if (!drifts.empty()) recommended = HelperTransition::emergencyIsolation;
    return VerifyTransitionResultPayload{std::move(observedStateHash), std::move(drifts), std::move(proof),
                                         recommended};
}

std::vector<std::string> recoveryCardLines() {
    return {
        "VESK Recovery Card",
        "1. Keep the forensic device disconnected from any unverified downstream path.",
        "2. Do not load new pf rules or create a route from System Settings.",
        "3. In VESK, keep Emergency Block active until verification completes.",
        "4. If interface or route state changed, start a new session; do not resume the old one.",
        "5. If live pf state is untrusted, require operator-approved manual recovery.",
    };
}

}  // namespace HelperScaffold

}  // namespace vesk
