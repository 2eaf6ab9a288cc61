#pragma once
// The helper's three read-only facts (the pf runtime proof, an observation of
// the owned route and the post-rollback route safety check), a collector that
// serves fixed facts, and the verify result built from any collector.

#include <string>
#include <variant>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/network-state/OwnedRoutingLifecycle.hpp"
#include "VeskCore/network-state/PFAnchorFidelity.hpp"
#include "VeskCore/network-state/PostRollbackRouteSafety.hpp"
#include "VeskCore/network-state/RuntimeCollection.hpp"
#include "VeskCore/network-state/TransitionPayloads.hpp"

namespace vesk {

// A collector's own failure, in its words.
struct HelperCollectorFault {
    std::string description;
    bool operator==(const HelperCollectorFault&) const = default;
};

// Whatever stopped a collection, passed on unchanged.
using HelperCollectingError = std::variant<RuntimeCollectionError, json::EncodeError, HelperCollectorFault>;

class HelperReadOnlyCollecting {
public:
    virtual ~HelperReadOnlyCollecting() = default;
    // The read-only proof of the pf runtime.
    virtual Result<DynamicAnchorFidelityRuntimeProof, HelperCollectingError> collectDynamicAnchorFidelityProof() = 0;
    // What is observed of the owned route.
    virtual Result<OwnedRoutingObservation, HelperCollectingError> collectOwnedRoutingObservation() = 0;
    // Whether no session route survives a rollback.
    virtual Result<PostRollbackRouteSafetyCheck, HelperCollectingError> collectPostRollbackRouteSafety() = 0;
};

// Serves the facts it holds; the proof is sealed over the fixed pf inventory
// plan with no command results.
struct FixtureHelperReadOnlyCollector final : HelperReadOnlyCollecting {
    PFAnchorFidelityCheck anchorFidelity;
    OwnedRoutingObservation routingObservation;
    PostRollbackRouteSafetyCheck postRollbackSafety;

    FixtureHelperReadOnlyCollector(PFAnchorFidelityCheck anchorFidelity, OwnedRoutingObservation routingObservation,
                                   PostRollbackRouteSafetyCheck postRollbackSafety)
        : anchorFidelity(std::move(anchorFidelity)),
          routingObservation(std::move(routingObservation)),
          postRollbackSafety(std::move(postRollbackSafety)) {}

    Result<DynamicAnchorFidelityRuntimeProof, HelperCollectingError> collectDynamicAnchorFidelityProof() override;
    Result<OwnedRoutingObservation, HelperCollectingError> collectOwnedRoutingObservation() override {
        return routingObservation;
    }
    Result<PostRollbackRouteSafetyCheck, HelperCollectingError> collectPostRollbackRouteSafety() override {
        return postRollbackSafety;
    }
};

namespace HelperScaffold {

// The verify result of the collector's proof and observation: a non-ready
// observation is one critical downstreamDisappeared drift and recommends
// emergency isolation. The first failure ends it.
Result<VerifyTransitionResultPayload, HelperCollectingError> makeVerifyResult(HelperReadOnlyCollecting& collector);

// The six lines of the operator's recovery card.
std::vector<std::string> recoveryCardLines();

}  // namespace HelperScaffold

}  // namespace vesk
