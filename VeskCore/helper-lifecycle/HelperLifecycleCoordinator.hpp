#pragma once
// Whether a helper install or update may be prepared: a request carries the
// candidate, the operator's grant scoped to it by digest and an observed
// inventory; a prepared plan binds every one of them into its digest. Pure
// and deterministic; nothing here installs anything.

#include <optional>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/helper-lifecycle/HelperLifecycleCandidate.hpp"

namespace vesk {

VESK_ENUM(HelperLifecycleGrantValidity, verified, unavailable, denied, expired, unknown)

// An authorization for one operation on one candidate; stored unchecked.
struct HelperLifecycleAuthorizationGrant {
    std::string grantID;
    HelperLifecycleOperation operation = HelperLifecycleOperation::install;
    std::string candidateDigest;
    std::string divezeravaIdentityBinding;
    HelperLifecycleGrantValidity validity = HelperLifecycleGrantValidity::unknown;
    bool operator==(const HelperLifecycleAuthorizationGrant&) const = default;
};

// What the inventory saw installed; stored unchecked.
struct HelperLifecycleInstalledHelper {
    HelperLifecycleIdentity identity;
    std::string buildVersion;
    std::string artifactBindingSHA256;
    bool operator==(const HelperLifecycleInstalledHelper&) const = default;
};

VESK_ENUM(HelperLifecycleInventoryClassification, cleanAbsent, verifiedIdleInstalled, stale, unknown, partial,
          unattributed, active, blocked, unresolved, inconsistent)

// The word the inventory fingerprint writes for a classification
// ("verified-idle-installed" where the raw value is "verifiedIdleInstalled").
std::string_view inventoryFingerprintWord(HelperLifecycleInventoryClassification classification);

VESK_ENUM(HelperLifecycleInventoryError, malformedObservationEvidence, inconsistentClassification,
          nonCanonicalInstalledBuild, malformedArtifactBinding)

// One observation of the installed state; exists only after validation.
class HelperLifecycleInventory {
public:
    using Classification = HelperLifecycleInventoryClassification;

    static Result<HelperLifecycleInventory, HelperLifecycleInventoryError> make(
        Classification classification, std::optional<HelperLifecycleInstalledHelper> installedHelper,
        std::string_view observationID, std::string_view observedStateDigest);

    Classification classification() const { return classification_; }
    const std::optional<HelperLifecycleInstalledHelper>& installedHelper() const { return installedHelper_; }
    const std::string& observationID() const { return observationID_; }
    const std::string& observedStateDigest() const { return observedStateDigest_; }

    bool operator==(const HelperLifecycleInventory&) const = default;

private:
    friend struct HelperLifecycleTestAccess;
    HelperLifecycleInventory() = default;
    Classification classification_ = Classification::unknown;
    std::optional<HelperLifecycleInstalledHelper> installedHelper_;
    std::string observationID_;
    std::string observedStateDigest_;
};

// Stored unchecked; the coordinator judges it.
struct HelperLifecycleRequest {
    HelperLifecycleOperation operation = HelperLifecycleOperation::install;
    std::string idempotencyKey;
    HelperLifecycleCandidate candidate;
    HelperLifecycleAuthorizationGrant authorizationGrant;
    HelperLifecycleInventory inventory;
    bool operator==(const HelperLifecycleRequest&) const = default;
};

// Made only by the coordinator.
class HelperLifecyclePreparedPlan {
public:
    HelperLifecycleOperation operation() const { return operation_; }
    const std::string& idempotencyKey() const { return idempotencyKey_; }
    const std::string& candidateDigest() const { return candidateDigest_; }
    const std::string& configurationDigest() const { return configurationDigest_; }
    const std::string& divezeravaHelperBinding() const { return divezeravaHelperBinding_; }
    const HelperLifecycleIdentity& identity() const { return identity_; }
    const std::optional<CanonicalHelperBuild>& priorBuild() const { return priorBuild_; }
    const CanonicalHelperBuild& proposedBuild() const { return proposedBuild_; }
    const std::string& inventoryFingerprint() const { return inventoryFingerprint_; }
    const std::string& authorizationGrantID() const { return authorizationGrantID_; }
    const std::string& authorizationScopeCandidateDigest() const { return authorizationScopeCandidateDigest_; }
    const std::string& authorizationScopeDivezeravaIdentityBinding() const {
        return authorizationScopeDivezeravaIdentityBinding_;
    }
    const std::string& planDigest() const { return planDigest_; }

    bool operator==(const HelperLifecyclePreparedPlan&) const = default;

private:
    friend class HelperLifecycleCoordinator;
    friend struct HelperLifecycleTestAccess;
    explicit HelperLifecyclePreparedPlan(CanonicalHelperBuild proposedBuild) : proposedBuild_(std::move(proposedBuild)) {}

    HelperLifecycleOperation operation_ = HelperLifecycleOperation::install;
    std::string idempotencyKey_;
    std::string candidateDigest_;
    std::string configurationDigest_;
    std::string divezeravaHelperBinding_;
    HelperLifecycleIdentity identity_;
    std::optional<CanonicalHelperBuild> priorBuild_;
    CanonicalHelperBuild proposedBuild_;
    std::string inventoryFingerprint_;
    std::string authorizationGrantID_;
    std::string authorizationScopeCandidateDigest_;
    std::string authorizationScopeDivezeravaIdentityBinding_;
    std::string planDigest_;
};

// Made only by `prepareProven`: the plan with the preparation's observation id.
class HelperLifecyclePreparedPlanReceipt {
public:
    const HelperLifecyclePreparedPlan& plan() const { return plan_; }
    HelperLifecycleOperation operation() const { return operation_; }
    const std::string& idempotencyKey() const { return idempotencyKey_; }
    const std::string& planDigest() const { return planDigest_; }
    const std::string& preparationInventoryObservationID() const { return preparationInventoryObservationID_; }

    bool operator==(const HelperLifecyclePreparedPlanReceipt&) const = default;

private:
    friend class HelperLifecycleCoordinator;
    friend struct HelperLifecycleTestAccess;
    HelperLifecyclePreparedPlanReceipt(HelperLifecyclePreparedPlan plan, std::string preparationInventoryObservationID)
        : plan_(std::move(plan)),
          operation_(plan_.operation()),
          idempotencyKey_(plan_.idempotencyKey()),
          planDigest_(plan_.planDigest()),
          preparationInventoryObservationID_(std::move(preparationInventoryObservationID)) {}

    HelperLifecyclePreparedPlan plan_;
    HelperLifecycleOperation operation_;
    std::string idempotencyKey_;
    std::string planDigest_;
    std::string preparationInventoryObservationID_;
};

VESK_ENUM(HelperLifecycleRefusalReason, inventoryNotEligible, malformedIdempotencyKey, malformedCandidate,
          nonCanonicalProposedBuild, authorizationUnavailable, authorizationDenied, authorizationExpired,
          authorizationUnknown, authorizationScopeMismatch, malformedInventory, nonCanonicalInstalledBuild,
          installRequiresCleanAbsentInventory, updateRequiresVerifiedIdleInventory, incompatibleInstalledIdentity,
          updateIsNotStrictlyHigher)

// One reason; `inventoryNotEligible` carries the classification it saw.
struct HelperLifecycleRefusal {
    HelperLifecycleRefusalReason reason;
    std::optional<HelperLifecycleInventoryClassification> classification;

    static HelperLifecycleRefusal of(HelperLifecycleRefusalReason reason) { return {reason, std::nullopt}; }
    static HelperLifecycleRefusal inventoryNotEligible(HelperLifecycleInventoryClassification classification) {
        return {HelperLifecycleRefusalReason::inventoryNotEligible, classification};
    }
    // The stable code records carry ("inventory-not-eligible" whatever the classification).
    std::string_view code() const;

    bool operator==(const HelperLifecycleRefusal&) const = default;
};

VESK_ENUM(HelperLifecycleDecisionCase, refused, installPrepared, updatePrepared)

// `refused` with its refusal, or a prepared case with its payload.
template <class Prepared>
struct HelperLifecycleDecisionOf {
    HelperLifecycleDecisionCase decisionCase = HelperLifecycleDecisionCase::refused;
    std::optional<HelperLifecycleRefusal> refusal;
    std::optional<Prepared> prepared;

    static HelperLifecycleDecisionOf refusedWith(HelperLifecycleRefusal refusal) {
        return {HelperLifecycleDecisionCase::refused, refusal, std::nullopt};
    }
    bool operator==(const HelperLifecycleDecisionOf&) const = default;
};

using HelperLifecycleDecision = HelperLifecycleDecisionOf<HelperLifecyclePreparedPlan>;
using HelperLifecycleProvenDecision = HelperLifecycleDecisionOf<HelperLifecyclePreparedPlanReceipt>;

class HelperLifecycleCoordinator {
public:
    // Exactly one refusal, the first met, or the prepared plan; never fails.
    static HelperLifecycleDecision prepare(const HelperLifecycleRequest& request);
    // `prepare`, with a prepared plan wrapped into a receipt.
    static HelperLifecycleProvenDecision prepareProven(const HelperLifecycleRequest& request);
    // The inventory's fingerprint as a plan binds it.
    static std::string inventoryFingerprint(const HelperLifecycleInventory& inventory);
};

}  // namespace vesk
