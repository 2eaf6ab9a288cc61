/*
 * Exercises the inventory checks, both kinds of prepared plan, the refusals and the fixed code
 * words, with requests built by the shared fixtures. Table-driven tests give each row one input
 * and one expected outcome, and rows with two faults show which check comes first. The install
 * test compares two digests with literal values, so a change to the hashed labels, their order or
 * the fixture data shows up there. Refusal rows go through both prepare and prepareProven, which
 * have to agree.
 */
#include "VeskCore/helper-lifecycle/HelperLifecycleCoordinator.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/helper-lifecycle/testing/HelperLifecycleFixtures.hpp"

namespace vesk {
namespace {

using namespace lifecycle_fixtures;
using Classification = HelperLifecycleInventoryClassification;
using Reason = HelperLifecycleRefusalReason;
using Validity = HelperLifecycleGrantValidity;

// Rows with a fault at two stages pin the order of the checks, and the others isolate a single
// error.
TEST(HelperLifecycleInventory, ValidatesEvidenceThenClassificationThenInstalledHelper) {
    using Error = HelperLifecycleInventoryError;
    // The blocked row with id "o 1" also carries a helper it may not have, yet expects the
    // evidence error; with id "o-1" the same row gives the classification error. Build "0412"
    // fails for its leading zero, and digestOf('C') shows that upper-case hex is rejected.
    const struct {
        Classification classification;
        std::optional<HelperLifecycleInstalledHelper> helper;
        std::string observationID, stateDigest;
        // An empty value means that make has to succeed.
        std::optional<Error> expected;
    } cases[] = {
        {Classification::cleanAbsent, std::nullopt, "o-1", digestOf('c'), std::nullopt},
        {Classification::verifiedIdleInstalled, installedHelper(), "o-1", digestOf('c'), std::nullopt},
        {Classification::blocked, installedHelper(), "o 1", digestOf('c'), Error::malformedObservationEvidence},
        {Classification::cleanAbsent, std::nullopt, "o-1", digestOf('C'), Error::malformedObservationEvidence},
        {Classification::blocked, installedHelper(), "o-1", digestOf('c'), Error::inconsistentClassification},
        {Classification::cleanAbsent, installedHelper(), "o-1", digestOf('c'), Error::inconsistentClassification},
        {Classification::verifiedIdleInstalled, std::nullopt, "o-1", digestOf('c'), Error::inconsistentClassification},
        {Classification::verifiedIdleInstalled, installedHelper("0412"), "o-1", digestOf('c'),
         Error::nonCanonicalInstalledBuild},
        {Classification::verifiedIdleInstalled, HelperLifecycleInstalledHelper{candidate().identity(), "412", "x"},
         "o-1", digestOf('c'), Error::malformedArtifactBinding},
    };
    for (const auto& c : cases) {
        const auto made = HelperLifecycleInventory::make(c.classification, c.helper, c.observationID, c.stateDigest);
        if (c.expected) {
            // Stops the test if make succeeded, because the next line reads the error.
            ASSERT_FALSE(made) << rawValue(c.classification);
            EXPECT_EQ(made.error(), *c.expected) << rawValue(c.classification) << " " << c.observationID;
        } else {
            EXPECT_TRUE(made) << rawValue(c.classification);
        }
    }
}

// Follows one install from request to receipt, checking the plan's contents and what its digest
// depends on.
TEST(HelperLifecycleCoordinator, InstallPlanBindsEveryInputIntoItsDigest) {
    const auto request = installRequest();
    const auto decision = HelperLifecycleCoordinator::prepare(request);
    // Has to be an ASSERT, since the payload is dereferenced on the next line.
    ASSERT_EQ(decision.decisionCase, HelperLifecycleDecisionCase::installPrepared);
    const auto& plan = *decision.prepared;
    // A literal, so a changed label or word in the inventory hash fails here even if the code
    // stays consistent with itself.
    EXPECT_EQ(plan.inventoryFingerprint(), "05a1e3c5d2a5549e255b12e5877f66d90b93e0325b388f142cc66c804960dba6");
    // An install writes "" as its prior build and "1" as its wire major.
    EXPECT_EQ(plan.planDigest(), "611ac3c7acfd96e3ab42d465d18f9feef1b35156a5abab4f6910675b1129a429");
    EXPECT_FALSE(plan.priorBuild());
    EXPECT_EQ(plan.proposedBuild().value(), "413");
    EXPECT_EQ(plan.authorizationGrantID(), "grant-1");
    // Compares the whole decision, plan digest included, to show that equal requests give equal
    // results with nothing taken from a clock or a counter.
    EXPECT_EQ(HelperLifecycleCoordinator::prepare(request), decision);

    // Passes another idempotency key, which must be enough to give another plan digest.
    const auto otherKey = HelperLifecycleCoordinator::prepare(installRequest("install-key-2"));
    EXPECT_NE(otherKey.prepared->planDigest(), plan.planDigest());

    // The receipt has to wrap the same plan that prepare returned, and to repeat its digest and
    // the observation id next to it.
    const auto proven = HelperLifecycleCoordinator::prepareProven(request);
    ASSERT_EQ(proven.decisionCase, HelperLifecycleDecisionCase::installPrepared);
    EXPECT_EQ(proven.prepared->plan(), plan);
    EXPECT_EQ(proven.prepared->planDigest(), plan.planDigest());
    EXPECT_EQ(proven.prepared->preparationInventoryObservationID(), "observation-1");
}

// The prior build comes from the inventory, not from the request's own fields: 412 is what the
// observation found installed.
TEST(HelperLifecycleCoordinator, UpdatePlanCarriesTheInstalledBuildAsPrior) {
    const auto decision = HelperLifecycleCoordinator::prepare(updateRequest());
    ASSERT_EQ(decision.decisionCase, HelperLifecycleDecisionCase::updatePrepared);
    ASSERT_TRUE(decision.prepared->priorBuild());
    EXPECT_EQ(decision.prepared->priorBuild()->value(), "412");
    // The verified inventory's fingerprint covers the installed helper too.
    auto otherBinding = updateRequest();
    // Only the artifact binding is edited on this helper; identity and build stay as the fixture
    // made them.
    auto helper = installedHelper();
    helper.artifactBindingSHA256 = digestOf('e');
    otherBinding.inventory =
        HelperLifecycleInventory::make(Classification::verifiedIdleInstalled, helper, "observation-1", digestOf('c'))
            .value();
    // The binding is the last pair in the longer hash form, so this also shows that an installed
    // helper is hashed beyond its classification word.
    EXPECT_NE(HelperLifecycleCoordinator::prepare(otherBinding).prepared->inventoryFingerprint(),
              decision.prepared->inventoryFingerprint());
}

// One change per row; the precedence is the order of the checks, not of the fields.
TEST(HelperLifecycleCoordinator, EachMutationGivesItsOwnRefusal) {
    using Edit = std::function<void(HelperLifecycleRequest&)>;
    // Passes no helper, so it suits every classification except verifiedIdleInstalled, which make
    // refuses without one.
    const auto inventoryOf = [](Classification c) {
        return HelperLifecycleInventory::make(c, std::nullopt, "observation-1", digestOf('c')).value();
    };
    // The last two rows fix the build order: 413 over 413 is refused as equal, and 413 over 1000
    // as lower. The second also rules out comparing as text, where "1000" would sort before "413"
    // and the update would pass.
    const struct {
        const char* name;
        // Picks the request that the edit starts from: the update fixture when true, the install
        // fixture otherwise.
        bool update;
        Edit edit;
        Reason expected;
    } cases[] = {
        {"bad key beats denied grant", false,
         [](auto& r) {
             // Both faults would be refused alone; the key is checked before the grant, so its
             // reason wins.
             r.idempotencyKey = "key with spaces";
             r.authorizationGrant.validity = Validity::denied;
         },
         Reason::malformedIdempotencyKey},
        {"unavailable", false, [](auto& r) { r.authorizationGrant.validity = Validity::unavailable; },
         Reason::authorizationUnavailable},
        {"denied", false, [](auto& r) { r.authorizationGrant.validity = Validity::denied; },
         Reason::authorizationDenied},
        {"expired beats scope", false,
         [](auto& r) {
             r.authorizationGrant.validity = Validity::expired;
             // This id would fail the scope check, but an expired grant is turned away before
             // scope is looked at.
             r.authorizationGrant.grantID = "bad id";
         },
         Reason::authorizationExpired},
        {"unknown", false, [](auto& r) { r.authorizationGrant.validity = Validity::unknown; },
         Reason::authorizationUnknown},
        {"grant id with a space", false, [](auto& r) { r.authorizationGrant.grantID = "grant 1"; },
         Reason::authorizationScopeMismatch},
        {"upper-case grant digest", false,
         [](auto& r) {
             // The letters still spell the same hex value, but a digest must be lower-case and
             // equal the candidate's character for character.
             for (auto& c : r.authorizationGrant.candidateDigest) c = static_cast<char>(std::toupper(c));
         },
         Reason::authorizationScopeMismatch},
        {"grant for another operation", false,
         [](auto& r) { r.authorizationGrant.operation = HelperLifecycleOperation::update; },
         Reason::authorizationScopeMismatch},
        {"grant for another candidate", false, [](auto& r) { r.authorizationGrant.candidateDigest = digestOf('f'); },
         Reason::authorizationScopeMismatch},
        {"grant for another controller", false,
         [](auto& r) { r.authorizationGrant.divezeravaIdentityBinding = digestOf('f'); },
         Reason::authorizationScopeMismatch},
        {"install over stale", false, [&](auto& r) { r.inventory = inventoryOf(Classification::stale); },
         Reason::installRequiresCleanAbsentInventory},
        {"install over installed", false, [](auto& r) { r.inventory = verifiedIdleInventory(); },
         Reason::installRequiresCleanAbsentInventory},
        {"update over clean absent", true, [&](auto& r) { r.inventory = inventoryOf(Classification::cleanAbsent); },
         Reason::updateRequiresVerifiedIdleInventory},
        {"update of another wire major", true,
         [](auto& r) {
             auto helper = installedHelper();
             // The candidate's wire major is 1, so this single field makes the identities unequal.
             helper.identity.wireMajor = 2;
             r.inventory = HelperLifecycleInventory::make(Classification::verifiedIdleInstalled, helper,
                                                          "observation-1", digestOf('c'))
                               .value();
         },
         Reason::incompatibleInstalledIdentity},
        {"update to the same build", true, [](auto& r) { r.inventory = verifiedIdleInventory("413"); },
         Reason::updateIsNotStrictlyHigher},
        {"update downwards", true, [](auto& r) { r.inventory = verifiedIdleInventory("1000"); },
         Reason::updateIsNotStrictlyHigher},
    };
    for (const auto& c : cases) {
        // A fresh request for each row, so that one edit cannot leak into the next.
        auto request = c.update ? updateRequest() : installRequest();
        c.edit(request);
        const auto decision = HelperLifecycleCoordinator::prepare(request);
        // Every row is expected to be refused, so the refusal read below is present; the row's
        // name is printed on failure.
        ASSERT_EQ(decision.decisionCase, HelperLifecycleDecisionCase::refused) << c.name;
        EXPECT_EQ(decision.refusal->reason, c.expected) << c.name;
        EXPECT_FALSE(decision.prepared) << c.name;
        // Compares the whole refusal, so the reason and the empty classification both have to
        // match.
        EXPECT_EQ(HelperLifecycleCoordinator::prepareProven(request).refusal, decision.refusal) << c.name;
    }
}

// Spot-checks entries from both tables, including the last refusal code, where a shift in the
// order would show.
TEST(HelperLifecycleRefusal, StableCodesAndFingerprintWords) {
    // The classification is stored in the refusal but does not alter its code.
    EXPECT_EQ(HelperLifecycleRefusal::inventoryNotEligible(Classification::stale).code(), "inventory-not-eligible");
    EXPECT_EQ(HelperLifecycleRefusal::of(Reason::updateIsNotStrictlyHigher).code(), "update-is-not-strictly-higher");
    EXPECT_EQ(HelperLifecycleRefusal::of(Reason::installRequiresCleanAbsentInventory).code(),
              "install-requires-clean-absent-inventory");
    EXPECT_EQ(inventoryFingerprintWord(Classification::verifiedIdleInstalled), "verified-idle-installed");
    // The raw value and the fingerprint word are separate spellings of one classification and
    // cannot stand in for each other.
    EXPECT_EQ(rawValue(Classification::verifiedIdleInstalled), "verifiedIdleInstalled");
    EXPECT_EQ(inventoryFingerprintWord(Classification::cleanAbsent), "clean-absent");
    // Parsing accepts raw values only, so a fingerprint word cannot be read back this way.
    EXPECT_FALSE(enumFromRaw<Classification>("clean-absent"));
}

}  // namespace
}  // namespace vesk
