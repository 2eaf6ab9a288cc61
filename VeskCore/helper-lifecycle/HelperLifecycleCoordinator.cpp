/*
 * Turns an install or update request into either one refusal or a prepared plan, working only from
 * the request and constant tables. An observation is first validated by
 * HelperLifecycleInventory::make; prepare then checks the key, the grant's validity, its scope and
 * the inventory the operation needs, returning at the first failure. When all pass, it copies the
 * inputs into a plan, hashes the inventory into a fingerprint, and hashes that together with the
 * other inputs into the plan digest. prepareProven follows the same path and wraps the plan in a
 * receipt.
 */
#include "VeskCore/helper-lifecycle/HelperLifecycleCoordinator.hpp"

#include "VeskCore/helper-lifecycle/HelperLifecycleDigest.hpp"

namespace vesk {

namespace {

using Classification = HelperLifecycleInventoryClassification;
using Reason = HelperLifecycleRefusalReason;

// Indexed by the numeric value of Reason, so entries must stay in the order in which the enum
// declares its reasons.
constexpr std::string_view kRefusalCodes[] = {
    "inventory-not-eligible",
    "malformed-idempotency-key",
    "malformed-candidate",
    "non-canonical-proposed-build",
    "authorization-unavailable",
    "authorization-denied",
    "authorization-expired",
    "authorization-unknown",
    "authorization-scope-mismatch",
    "malformed-inventory",
    "non-canonical-installed-build",
    "install-requires-clean-absent-inventory",
    "update-requires-verified-idle-inventory",
    "incompatible-installed-identity",
    "update-is-not-strictly-higher",
};
// Stops the build when a reason is added without a code. Two swapped entries keep the count equal
// and still pass, so the order has to be kept by hand.
static_assert(std::size(kRefusalCodes) == enumTable<Reason>.size());

// Indexed by Classification in declaration order. These words are hashed, so rewording one changes
// the fingerprint, and through it the plan digest, for inventories of that classification.
constexpr std::string_view kFingerprintWords[] = {
    "clean-absent", "verified-idle-installed", "stale",   "unknown",    "partial",
    "unattributed", "active",                  "blocked", "unresolved", "inconsistent",
};
static_assert(std::size(kFingerprintWords) == enumTable<Classification>.size());

// Returns nullopt only for a verified grant, which may then go on to the scope check.
std::optional<Reason> validityRefusal(HelperLifecycleGrantValidity validity) {
    switch (validity) {
        case HelperLifecycleGrantValidity::verified: return std::nullopt;
        case HelperLifecycleGrantValidity::unavailable: return Reason::authorizationUnavailable;
        case HelperLifecycleGrantValidity::denied: return Reason::authorizationDenied;
        case HelperLifecycleGrantValidity::expired: return Reason::authorizationExpired;
        case HelperLifecycleGrantValidity::unknown: return Reason::authorizationUnknown;
    }
    // Reached only by a value outside the listed enumerators, such as one made by a cast; it is
    // refused as unknown instead of passing.
    return Reason::authorizationUnknown;
}

// The id and both digests must be well formed, and the operation, candidate digest and identity
// binding must equal the request's own. The format checks come first, so two equally malformed
// values cannot count as a match.
bool grantInScope(const HelperLifecycleRequest& request) {
    const auto& grant = request.authorizationGrant;
    return HelperLifecycleDigest::isToken(grant.grantID) && HelperLifecycleDigest::isDigest(grant.candidateDigest) &&
           HelperLifecycleDigest::isDigest(grant.divezeravaIdentityBinding) && grant.operation == request.operation &&
           grant.candidateDigest == request.candidate.candidateDigest() &&
           grant.divezeravaIdentityBinding == request.candidate.divezeravaIdentityBinding();
}

}  // namespace

std::string_view inventoryFingerprintWord(Classification classification) {
    return kFingerprintWords[static_cast<std::size_t>(classification)];
}

std::string_view HelperLifecycleRefusal::code() const { return kRefusalCodes[static_cast<std::size_t>(reason)]; }

// Checks run from the evidence to the classification to the helper's details, and the first
// failure is returned. A malformed observation id therefore hides a wrong classification.
Result<HelperLifecycleInventory, HelperLifecycleInventoryError> HelperLifecycleInventory::make(
    Classification classification, std::optional<HelperLifecycleInstalledHelper> installedHelper,
    std::string_view observationID, std::string_view observedStateDigest) {
    using Error = HelperLifecycleInventoryError;
    if (!HelperLifecycleDigest::isToken(observationID) || !HelperLifecycleDigest::isDigest(observedStateDigest))
        return fail(Error::malformedObservationEvidence);
    // A helper must be present exactly when the classification is verifiedIdleInstalled; prepare
    // relies on this pairing to find the build an update replaces.
    if (classification == Classification::verifiedIdleInstalled) {
        if (!installedHelper) return fail(Error::inconsistentClassification);
        // The parsed build is used only as a yes or no; the inventory keeps the text, and prepare
        // parses it again to compare builds.
        if (!CanonicalHelperBuild::make(installedHelper->buildVersion)) return fail(Error::nonCanonicalInstalledBuild);
        if (!HelperLifecycleDigest::isDigest(installedHelper->artifactBindingSHA256))
            return fail(Error::malformedArtifactBinding);
    } else if (installedHelper) {
        return fail(Error::inconsistentClassification);
    }
    HelperLifecycleInventory inventory;
    inventory.classification_ = classification;
    inventory.installedHelper_ = std::move(installedHelper);
    inventory.observationID_ = observationID;
    inventory.observedStateDigest_ = observedStateDigest;
    return inventory;
}

std::string HelperLifecycleCoordinator::inventoryFingerprint(const HelperLifecycleInventory& inventory) {
    const std::string_view word = inventoryFingerprintWord(inventory.classification());
    // The helper test guards the dereference further down. This short form has nine strings: the
    // domain word and four label and value pairs.
    if (inventory.classification() != Classification::verifiedIdleInstalled || !inventory.installedHelper())
        return HelperLifecycleDigest::hashOf<9>("VESK-HELPER-LIFECYCLE-INVENTORY-V1", "schema", "1", "observation-id",
                                                inventory.observationID(), "observed-state-digest",
                                                inventory.observedStateDigest(), "classification", word);
    const auto& helper = *inventory.installedHelper();
    const auto& identity = helper.identity;
    // The first four pairs match the short form, and ten more describe the installed helper, so 1
    // + 2 * 14 = 29 strings. A changed team id or artifact binding thus gives another fingerprint
    // even when the observation id stays the same.
    return HelperLifecycleDigest::hashOf<29>(
        "VESK-HELPER-LIFECYCLE-INVENTORY-V1", "schema", "1", "observation-id", inventory.observationID(),
        "observed-state-digest", inventory.observedStateDigest(), "classification", word, "helper-label",
        identity.helperLabel, "app-bundle-id", identity.appBundleID, "helper-bundle-id", identity.helperBundleID,
        "team-id", identity.teamID, "app-requirement", identity.appDesignatedRequirement, "helper-requirement",
        identity.helperDesignatedRequirement, "wire-family", identity.wireFamily, "wire-major",
        std::to_string(identity.wireMajor), "build", helper.buildVersion, "artifact-binding",
        helper.artifactBindingSHA256);
}

HelperLifecycleDecision HelperLifecycleCoordinator::prepare(const HelperLifecycleRequest& request) {
    const auto refused = [](Reason reason) {
        return HelperLifecycleDecision::refusedWith(HelperLifecycleRefusal::of(reason));
    };
    if (!HelperLifecycleDigest::isToken(request.idempotencyKey)) return refused(Reason::malformedIdempotencyKey);
    // Validity is judged before scope, so an expired grant with a malformed id is reported as
    // expired.
    if (auto reason = validityRefusal(request.authorizationGrant.validity)) return refused(*reason);
    if (!grantInScope(request)) return refused(Reason::authorizationScopeMismatch);

    const auto& candidate = request.candidate;
    const auto& inventory = request.inventory;
    std::optional<CanonicalHelperBuild> priorBuild;
    if (request.operation == HelperLifecycleOperation::update) {
        if (inventory.classification() != Classification::verifiedIdleInstalled || !inventory.installedHelper())
            return refused(Reason::updateRequiresVerifiedIdleInventory);
        const auto& installed = *inventory.installedHelper();
        // Builds are compared only between helpers of equal identity, so a different wire major is
        // refused here whatever the build numbers are.
        if (installed.identity != candidate.identity()) return refused(Reason::incompatibleInstalledIdentity);
        auto installedBuild = CanonicalHelperBuild::make(installed.buildVersion);
        // The inventory's own check makes this unreachable; refuse rather than trust it.
        if (!installedBuild) return refused(Reason::nonCanonicalInstalledBuild);
        // Equal builds are refused too. With 413 proposed, an installed 412 passes, while 413 and
        // 1000 do not.
        if (!(*installedBuild < candidate.proposedBuild())) return refused(Reason::updateIsNotStrictlyHigher);
        // Set on the update path alone; an install leaves it empty and hashes an empty string as
        // its prior build.
        priorBuild = std::move(installedBuild).value();
    } else if (inventory.classification() != Classification::cleanAbsent) {
        return refused(Reason::installRequiresCleanAbsentInventory);
    }

    const auto& grant = request.authorizationGrant;
    // The proposed build goes through the constructor because the plan has no default constructor;
    // the remaining fields start out empty or at their defaults.
    HelperLifecyclePreparedPlan plan(candidate.proposedBuild());
    plan.operation_ = request.operation;
    plan.idempotencyKey_ = request.idempotencyKey;
    plan.candidateDigest_ = candidate.candidateDigest();
    plan.configurationDigest_ = candidate.configurationDigest();
    plan.divezeravaHelperBinding_ = candidate.divezeravaHelperBinding();
    plan.identity_ = candidate.identity();
    plan.priorBuild_ = priorBuild;
    // Must be set before the plan digest is computed, since that digest covers the inventory only
    // through this fingerprint.
    plan.inventoryFingerprint_ = inventoryFingerprint(inventory);
    plan.authorizationGrantID_ = grant.grantID;
    plan.authorizationScopeCandidateDigest_ = grant.candidateDigest;
    plan.authorizationScopeDivezeravaIdentityBinding_ = grant.divezeravaIdentityBinding;
    const auto& identity = plan.identity_;
    // One domain word and 22 label and value pairs give 1 + 2 * 22 = 45, so another pair would
    // need 47. Most values are read back from the plan, so its fields must be filled in before
    // this call.
    plan.planDigest_ = HelperLifecycleDigest::hashOf<45>(
        "VESK-HELPER-LIFECYCLE-PLAN-V1", "schema", "1", "operation", rawValue(plan.operation_), "idempotency-key",
        plan.idempotencyKey_, "candidate-digest", plan.candidateDigest_, "configuration-digest",
        plan.configurationDigest_, "divezerava-helper-binding", plan.divezeravaHelperBinding_,
        "divezerava-identity-binding", candidate.divezeravaIdentityBinding(), "helper-label", identity.helperLabel,
        "app-bundle-id", identity.appBundleID, "helper-bundle-id", identity.helperBundleID, "team-id",
        identity.teamID, "app-requirement", identity.appDesignatedRequirement, "helper-requirement",
        identity.helperDesignatedRequirement, "wire-family", identity.wireFamily, "wire-major",
        std::to_string(identity.wireMajor), "prior-build", priorBuild ? priorBuild->value() : std::string(),
        "proposed-build", plan.proposedBuild_.value(), "inventory-fingerprint", plan.inventoryFingerprint_,
        "grant-id", grant.grantID, "grant-operation", rawValue(grant.operation), "grant-candidate-digest",
        grant.candidateDigest, "grant-controller-identity-binding", grant.divezeravaIdentityBinding);

    const auto decisionCase = request.operation == HelperLifecycleOperation::update
                                  ? HelperLifecycleDecisionCase::updatePrepared
                                  : HelperLifecycleDecisionCase::installPrepared;
    return HelperLifecycleDecision{decisionCase, std::nullopt, std::move(plan)};
}

// Adds no checks of its own, so its refusals are the ones prepare gives.
HelperLifecycleProvenDecision HelperLifecycleCoordinator::prepareProven(const HelperLifecycleRequest& request) {
    auto decision = prepare(request);
    // Reading the refusal is valid because prepare sets one whenever it returns no plan.
    if (!decision.prepared) return HelperLifecycleProvenDecision::refusedWith(*decision.refusal);
    // The plan holds the observation id only inside a hash, so the receipt carries it as readable
    // text.
    return HelperLifecycleProvenDecision{
        decision.decisionCase, std::nullopt,
        HelperLifecyclePreparedPlanReceipt(std::move(*decision.prepared), request.inventory.observationID())};
}

}  // namespace vesk
