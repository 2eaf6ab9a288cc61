/*
 * Turns a prepared plan into a bless request, but only after testing its text shapes, its identity
 * and how its builds fit the operation. The request entry point runs these tests first, and a
 * failure in one of them leads to the same single refusal. Only a plan that passes is copied into
 * a binding.
 */
#include "VeskCore/helper-lifecycle/HelperBlessAdapter.hpp"

#include "VeskCore/helper-lifecycle/HelperLifecycleDigest.hpp"

namespace vesk {

namespace {

using HelperLifecycleDigest::isDigest;
using HelperLifecycleDigest::isToken;

// Requirements hold spaces and quotes, which the token rule refuses, so only their size in bytes
// is limited.
bool isBoundedText(const std::string& text) { return !text.empty() && text.size() <= 4096; }

bool isValidIdentity(const HelperLifecycleIdentity& identity) {
    return isToken(identity.helperLabel) && isToken(identity.appBundleID) && isToken(identity.helperBundleID) &&
           isToken(identity.teamID) && isBoundedText(identity.appDesignatedRequirement) &&
           isBoundedText(identity.helperDesignatedRequirement) && isToken(identity.wireFamily) &&
           identity.wireMajor > 0;
}

bool isWellFormed(const HelperLifecyclePreparedPlan& plan) {
    if (!isToken(plan.idempotencyKey())) return false;
    if (!isDigest(plan.candidateDigest()) || !isDigest(plan.configurationDigest()) ||
        !isDigest(plan.divezeravaHelperBinding()) || !isDigest(plan.inventoryFingerprint()))
        return false;
    if (!isToken(plan.authorizationGrantID())) return false;
    if (!isDigest(plan.authorizationScopeCandidateDigest()) ||
        !isDigest(plan.authorizationScopeDivezeravaIdentityBinding()) || !isDigest(plan.planDigest()))
        return false;
    // The grant must cover this very candidate; two well-shaped but different digests are refused.
    if (plan.authorizationScopeCandidateDigest() != plan.candidateDigest()) return false;
    if (!isValidIdentity(plan.identity())) return false;
    if (plan.proposedBuild().value().empty()) return false;
    // An install has nothing to replace, so a prior build contradicts it.
    if (plan.operation() == HelperLifecycleOperation::install) return !plan.priorBuild();
    // The proposed build must be strictly higher: 412 to 413 passes, 413 to 413 does not. Testing
    // presence first keeps an empty optional from being read.
    return plan.priorBuild() && *plan.priorBuild() < plan.proposedBuild();
}

}  // namespace

HelperBlessRequestPreparation HelperBlessAdapter::prepare(const HelperLifecyclePreparedPlan& plan) {
    if (!isWellFormed(plan)) return {std::nullopt, HelperBlessAdapterRefusal::malformedPreparedPlanBinding};
    const auto requestCase =
        plan.operation() == HelperLifecycleOperation::update ? HelperBlessRequestCase::update : HelperBlessRequestCase::install;
    return {HelperBlessAdapterRequest{requestCase, HelperBlessPlanBinding(plan)}, std::nullopt};
}

}  // namespace vesk
