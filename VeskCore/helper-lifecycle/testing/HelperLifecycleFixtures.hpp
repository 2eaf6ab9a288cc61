/*
 * Builds matching inputs for lifecycle tests, from a parsed release configuration through
 * candidate, grant and inventory to a request, and from there to an executed run. Each later value
 * copies its bindings from the earlier one, so an unedited chain agrees with itself. That makes
 * the order of construction matter: whoever replaces an early value has to rebuild what was
 * derived from it. HelperLifecycleTestAccess goes the other way and breaks the agreement on
 * purpose.
 */
#pragma once
// Test-only: one release identity, a candidate made from it, and a request
// for each coordinator that the tests change one field at a time.

#include <gtest/gtest.h>

#include <string>

#include "VeskCore/helper-lifecycle/HelperLifecycleCoordinator.hpp"
#include "VeskCore/helper-lifecycle/HelperLifecycleExecution.hpp"
#include "VeskCore/release-tooling/testing/ReleaseConfigurationFixture.hpp"

namespace vesk {

// Reaches the private constructors of values that only their maker builds,
// so tests can show that later stages refuse a malformed one.
struct HelperLifecycleTestAccess {
    static CanonicalHelperBuild build(std::string value) { return CanonicalHelperBuild(std::move(value)); }
    // Works on its own copy of the plan, so the caller's plan stays as it was. The plan digest is
    // not recomputed: after an edit it still describes the old fields unless the edit sets it too.
    template <class Plan, class Edit>
    static Plan edited(Plan plan, Edit edit) {
        edit(plan);
        return plan;
    }
    // Takes the head digest as given, so a test can pair records with a head that does not belong
    // to them.
    static HelperLifecycleExecutionEvidenceChain chain(std::vector<HelperLifecycleExecutionEvidenceRecord> records,
                                                       std::string headDigest) {
        return HelperLifecycleExecutionEvidenceChain(std::move(records), std::move(headDigest));
    }
    // The plan's fields, open to a test's edit.
    struct PlanFields {
        // A reference, so edits reach the plan directly and this view must not outlive it. The
        // struct is nested so that it shares the access granted to the outer one.
        HelperLifecyclePreparedPlan& plan;
        HelperLifecycleOperation& operation() { return plan.operation_; }
        std::string& idempotencyKey() { return plan.idempotencyKey_; }
        std::string& candidateDigest() { return plan.candidateDigest_; }
        std::string& configurationDigest() { return plan.configurationDigest_; }
        std::string& divezeravaHelperBinding() { return plan.divezeravaHelperBinding_; }
        HelperLifecycleIdentity& identity() { return plan.identity_; }
        std::optional<CanonicalHelperBuild>& priorBuild() { return plan.priorBuild_; }
        CanonicalHelperBuild& proposedBuild() { return plan.proposedBuild_; }
        std::string& inventoryFingerprint() { return plan.inventoryFingerprint_; }
        std::string& authorizationGrantID() { return plan.authorizationGrantID_; }
        std::string& authorizationScopeCandidateDigest() { return plan.authorizationScopeCandidateDigest_; }
        std::string& planDigest() { return plan.planDigest_; }
    };
};

namespace lifecycle_fixtures {

// As long as a SHA-256 digest in hex. Using a different letter per field makes a mix-up of two
// fields visible.
inline std::string digestOf(char c) { return std::string(64, c); }

// The release tooling's configuration with its helper build replaced.
inline ReleaseIdentityConfiguration configuration(const std::string& helperBuild = "413") {
    // The quotes are part of the replaced text, so the build stays a YAML string. With the default
    // 413 the text is replaced by itself and the configuration is unchanged.
    const std::string text = vesk::testing::replacedOnce(vesk::testing::kReleaseConfigurationYAML,
                                                         "helper_build_version: \"413\"",
                                                         "helper_build_version: \"" + helperBuild + "\"");
    auto parsed = ReleaseIdentityConfiguration::parse(text);
    // ASSERT_TRUE cannot be used here, because it returns without a value and this function has to
    // return one.
    EXPECT_TRUE(parsed);
    return std::move(parsed).value();
}

// The two digests are the same for any build, so two candidates from this helper differ in their
// input only by the build number.
inline HelperLifecycleCandidate candidate(const std::string& helperBuild = "413") {
    return HelperLifecycleCandidate::make(configuration(helperBuild), digestOf('a'), digestOf('b')).value();
}

inline HelperLifecycleInventory cleanAbsentInventory(const std::string& observationID = "observation-1") {
    return HelperLifecycleInventory::make(HelperLifecycleInventoryClassification::cleanAbsent, std::nullopt,
                                          observationID, digestOf('c'))
        .value();
}

// The default build 412 is one below the candidate's 413, so an update request moves forward. The
// identity comes from the default candidate and therefore matches it.
inline HelperLifecycleInstalledHelper installedHelper(const std::string& build = "412") {
    return HelperLifecycleInstalledHelper{candidate().identity(), build, digestOf('d')};
}

inline HelperLifecycleInventory verifiedIdleInventory(const std::string& build = "412",
                                                      const std::string& observationID = "observation-1") {
    return HelperLifecycleInventory::make(HelperLifecycleInventoryClassification::verifiedIdleInstalled,
                                          installedHelper(build), observationID, digestOf('c'))
        .value();
}

// Copies the digest and binding of the candidate it is given; a grant made for one candidate does
// not fit another.
inline HelperLifecycleAuthorizationGrant grantFor(const HelperLifecycleCandidate& candidate,
                                                  HelperLifecycleOperation operation) {
    return {"grant-1", operation, candidate.candidateDigest(), candidate.divezeravaIdentityBinding(),
            HelperLifecycleGrantValidity::verified};
}

inline HelperLifecycleRequest installRequest(const std::string& key = "install-key-1") {
    // Held in a variable so that the request and its grant refer to the same candidate.
    const auto proposed = candidate();
    return {HelperLifecycleOperation::install, key, proposed, grantFor(proposed, HelperLifecycleOperation::install),
            cleanAbsentInventory()};
}

// Differs from an install in its inventory: a verified idle helper at build 412 has to be there
// already, where an install starts from a clean absence.
inline HelperLifecycleRequest updateRequest(const std::string& key = "update-key-1") {
    const auto proposed = candidate();
    return {HelperLifecycleOperation::update, key, proposed, grantFor(proposed, HelperLifecycleOperation::update),
            verifiedIdleInventory()};
}

// A carried-out install or update: its receipt and both observations, made to
// match the plan exactly unless a test edits them.
struct Execution {
    HelperLifecyclePreparedPlanReceipt receipt;
    HelperLifecycleOperationOutcomeObservation outcome;
    HelperLifecyclePostOperationInventoryObservation post;

    // Computed anew on each call from the current fields, so an edit made by a test is taken into
    // account.
    HelperLifecycleExecutionClassification classify() const {
        return HelperLifecycleExecutionCoordinator::classify(receipt, outcome, post);
    }
    // Calls value() on the result, so it suits only runs that the chain's `make` accepts.
    HelperLifecycleExecutionEvidenceChain chain() const {
        return HelperLifecycleExecutionEvidenceChain::make(receipt, outcome, post, classify()).value();
    }
};

// All bindings come from the receipt; only the result and the observation id are open to the
// caller.
inline HelperLifecycleOperationOutcomeObservation outcomeFor(
    const HelperLifecyclePreparedPlanReceipt& receipt,
    HelperLifecycleOperationOutcome result = HelperLifecycleOperationOutcome::completed,
    const std::string& observationID = "outcome-1") {
    const auto& plan = receipt.plan();
    return HelperLifecycleOperationOutcomeObservation::make(receipt.operation(), receipt.idempotencyKey(),
                                                            receipt.planDigest(), plan.candidateDigest(),
                                                            plan.divezeravaHelperBinding(), result, observationID)
        .value();
}

// The inventory a successful execution of `receipt` leaves.
inline HelperLifecycleInventory installedAfter(const HelperLifecyclePreparedPlanReceipt& receipt,
                                               const std::string& observationID = "observation-2") {
    // The expected state is read from the plan: after the default install the helper has build
    // 413. The observation id and digest differ from those of the inventories above, so before and
    // after cannot be confused.
    const auto& plan = receipt.plan();
    return HelperLifecycleInventory::make(
               HelperLifecycleInventoryClassification::verifiedIdleInstalled,
               HelperLifecycleInstalledHelper{plan.identity(), plan.proposedBuild().value(),
                                              plan.divezeravaHelperBinding()},
               observationID, digestOf('e'))
        .value();
}

inline HelperLifecyclePostOperationInventoryObservation postFor(
    const HelperLifecyclePreparedPlanReceipt& receipt, const HelperLifecycleOperationOutcomeObservation& outcome,
    HelperLifecycleInventory inventory, const std::string& observationID = "post-1") {
    const auto& plan = receipt.plan();
    // Includes the digest of this particular outcome, which ties the observation to it.
    return HelperLifecyclePostOperationInventoryObservation::make(
               receipt.operation(), receipt.idempotencyKey(), receipt.planDigest(), plan.candidateDigest(),
               plan.divezeravaHelperBinding(), outcome.outcomeDigest(), std::move(inventory), observationID)
        .value();
}

inline Execution execution(const HelperLifecycleRequest& request = installRequest(),
                           HelperLifecycleOperationOutcome result = HelperLifecycleOperationOutcome::completed) {
    auto receipt = *HelperLifecycleCoordinator::prepareProven(request).prepared;
    auto outcome = outcomeFor(receipt, result);
    // The inventory shows the proposed build as installed whatever `result` is; a test that needs
    // another state has to replace `post`.
    auto post = postFor(receipt, outcome, installedAfter(receipt));
    // Moved only now, because `post` was built from both the receipt and the outcome.
    return {std::move(receipt), std::move(outcome), std::move(post)};
}

// The same install with its outcome observed under another id: another chain.
inline Execution otherExecution() {
    auto run = execution();
    // Replacing the outcome changes its digest, so `post` is rebuilt on the next line; otherwise
    // it would still carry the digest of outcome-1.
    run.outcome = outcomeFor(run.receipt, HelperLifecycleOperationOutcome::completed, "outcome-2");
    run.post = postFor(run.receipt, run.outcome, installedAfter(run.receipt));
    return run;
}

}  // namespace lifecycle_fixtures
}  // namespace vesk
