/*
 * Pins down how the helper removal records check their input and how
 * HelperRemovalCoordinator::prepare decides on a request. The tests take valid values from the
 * removal fixtures, alter a copy and compare the exact error or refusal that comes back. Several
 * cases carry two faults at once, because the order of the checks is part of what is tested. Where
 * a request gets another inventory, the fingerprint in its grant must be updated too, or the grant
 * check would answer before the check under test.
 */
#include "VeskCore/helper-lifecycle/HelperRemovalCoordinator.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/helper-lifecycle/testing/HelperRemovalFixtures.hpp"

namespace vesk {
namespace {

using namespace removal_fixtures;
using Error = HelperRemovalModelError;
using Classification = HelperRemovalInventoryClassification;
using Disposition = HelperRemovalRuntimeDisposition;
using Reason = HelperRemovalRefusalReason;
using Validity = HelperLifecycleGrantValidity;

// The expected digests are literal values, so they catch a change to a fixture value or to the
// text fed into the hash even when the code still agrees with itself.
TEST(HelperRemovalRecords, DigestsBindEveryField) {
    EXPECT_EQ(scope().artifactScopeDigest(), "e2a1206e5281ceb45f192eeb4a5e8ca03b1649e3b95503b71fb38d1faa7cec32");
    EXPECT_EQ(target().targetBinding(), "a26a22f7aec5c427404d6a4c23f1092d9e612c3fc60d596e693af4feb3f60cce");
    // An absent part is fingerprinted "absent" twice, a present one "present" and its value.
    EXPECT_EQ(installedInventory().inventoryFingerprint(),
              "cb4c84f57be225f10163ec266e7d430e955b89ccc330d576398c72e7840c1791");
    EXPECT_EQ(rawValue(HelperRemovalOperation::recoverInterruptedUninstall), "recover-interrupted-uninstall");
    // The C++ enumerator name is not a raw value, so parsing it must give nothing.
    EXPECT_FALSE(enumFromRaw<Classification>("verifiedInstalled"));
}

TEST(HelperRemovalArtifactScope, ChecksDigestsThenCDHashesThenIdentifierThenRequirement) {
    using Edit = std::function<void(HelperRemovalArtifactScope::Input&)>;
    // A row without an expected error must be accepted. That pins the limits from both sides: 128
    // bytes pass and 129 fail for the identifier, 4096 pass and 4097 fail for the requirement. The
    // NUL row hands the length 3 to std::string, because without it the text would end at the NUL
    // and the row would only test "a".
    const struct {
        const char* name;
        Edit edit;
        std::optional<Error> expected;
    } cases[] = {
        {"upper-case digest", [](auto& in) { in.recoveryScopeHash = digestOf('B'); }, Error::malformedSHA256},
        {"40 characters in a digest field", [](auto& in) { in.candidateDigest = std::string(40, 'a'); },
         Error::malformedSHA256},
        {"64 characters in a CD hash", [](auto& in) { in.recoveryArtifactCDHash = digestOf('a'); },
         Error::malformedCDHash},
        {"CD hash beats identifier",
         [](auto& in) {
             // Both fields are wrong, and the CD hash error has to win.
             in.expectedInstalledHelperCDHash = "x";
             in.recoveryArtifactID = "";
         },
         Error::malformedCDHash},
        {"128-byte identifier", [](auto& in) { in.recoveryArtifactID = std::string(128, 'r'); }, std::nullopt},
        {"129-byte identifier", [](auto& in) { in.recoveryArtifactID = std::string(129, 'r'); },
         Error::malformedIdentifier},
        {"identifier with a slash", [](auto& in) { in.recoveryArtifactID = "a/b"; }, Error::malformedIdentifier},
        {"4096-byte requirement", [](auto& in) { in.recoveryArtifactDesignatedRequirement = std::string(4096, 'q'); },
         std::nullopt},
        {"4097-byte requirement", [](auto& in) { in.recoveryArtifactDesignatedRequirement = std::string(4097, 'q'); },
         Error::malformedDesignatedRequirement},
        {"empty requirement", [](auto& in) { in.recoveryArtifactDesignatedRequirement.clear(); },
         Error::malformedDesignatedRequirement},
        {"requirement with a NUL", [](auto& in) { in.recoveryArtifactDesignatedRequirement = std::string("a\0b", 3); },
         Error::malformedDesignatedRequirement},
    };
    for (const auto& c : cases) {
        // Taking a new valid input for each row keeps one row's edit from reaching the next.
        auto input = scopeInput();
        c.edit(input);
        const auto made = HelperRemovalArtifactScope::make(input);
        if (c.expected) {
            EXPECT_EQ(made.error(), *c.expected) << c.name;
        } else {
            EXPECT_TRUE(made) << c.name;
        }
    }
}

TEST(HelperRemovalInstalledTarget, ChecksIdentityBuildDigestsThenCDHash) {
    const auto s = scope();
    // Lets a case spoil the identity, build, leaf digest or CD hash. The artifact digest and the
    // scope digest come from the valid scope, so they do not cause the errors expected below.
    const auto make = [&](std::function<void(HelperLifecycleIdentity&)> edit, std::string build, std::string leaf,
                          std::string cdhash) {
        auto identity = lifecycle_fixtures::candidate().identity();
        edit(identity);
        return HelperRemovalInstalledTarget::make(identity, build, s.helperArtifactSHA256(), cdhash, leaf,
                                                  s.artifactScopeDigest());
    };
    const auto none = [](HelperLifecycleIdentity&) {};
    const std::string leaf = digestOf('d'), cd(40, 'c');
    // 0 and 2147483647, the largest signed 32-bit value, are the two ends of the accepted range,
    // and the two cases after them step one past each end. Those two also pass the build "x", yet
    // the identity error is expected, so the identity must be checked before the build.
    EXPECT_TRUE(make([](auto& id) { id.wireMajor = 0; }, "413", leaf, cd));
    EXPECT_TRUE(make([](auto& id) { id.wireMajor = 2147483647; }, "413", leaf, cd));
    EXPECT_EQ(make([](auto& id) { id.wireMajor = -1; }, "x", leaf, cd).error(), Error::malformedIdentity);
    EXPECT_EQ(make([](auto& id) { id.wireMajor = 2147483648; }, "x", leaf, cd).error(), Error::malformedIdentity);
    EXPECT_EQ(make([](auto& id) { id.teamID = "team id"; }, "413", leaf, cd).error(), Error::malformedIdentity);
    // The leading zero is what is refused: "0413" and "413" would be two spellings of one number.
    EXPECT_EQ(make(none, "0413", leaf, cd).error(), Error::nonCanonicalBuild);
    // Leaf digest and CD hash are both malformed here, and the digest error comes first.
    EXPECT_EQ(make(none, "413", "bad", "bad").error(), Error::malformedSHA256);
    // A 64-character digest does not fit a CD hash, which has 40 characters like cd above.
    EXPECT_EQ(make(none, "413", leaf, digestOf('c')).error(), Error::malformedCDHash);
}

TEST(HelperRemovalInventory, ChecksPresenceBeforeShape) {
    const auto t = target();
    // The identifier and the state digest default to valid values, so a case that omits them tests
    // only how the classification goes with the target and the two optional digests.
    const auto make = [&](Classification c, std::optional<HelperRemovalInstalledTarget> target,
                          std::optional<std::string> interrupted, std::optional<std::string> component,
                          std::string id = "o-1", std::string state = digestOf('e')) {
        return HelperRemovalInventory::make(Disposition::active, c, target, interrupted, component, id, state,
                                            digestOf('f'));
    };
    // Identifier and state digest are both bad and the identifier is reported. The next case has a
    // good identifier, and then the digest error shows.
    EXPECT_EQ(make(Classification::stale, std::nullopt, std::nullopt, std::nullopt, "bad id", "bad").error(),
              Error::malformedIdentifier);
    EXPECT_EQ(make(Classification::stale, std::nullopt, std::nullopt, std::nullopt, "o-1", "bad").error(),
              Error::malformedSHA256);
    // A verified installation needs a target and, as the next case shows, allows no component
    // digest beside it.
    EXPECT_EQ(make(Classification::verifiedInstalled, std::nullopt, std::nullopt, std::nullopt).error(),
              Error::inconsistentInventory);
    EXPECT_EQ(make(Classification::verifiedInstalled, t, std::nullopt, digestOf('0')).error(),
              Error::inconsistentInventory);
    // One digest is malformed and the other is missing. The missing one decides; once both are
    // present, as in the next case, the malformed one is reported.
    EXPECT_EQ(make(Classification::verifiedInterruptedUninstall, std::nullopt, "bad", std::nullopt).error(),
              Error::inconsistentInventory);
    EXPECT_EQ(make(Classification::verifiedInterruptedUninstall, std::nullopt, "bad", digestOf('0')).error(),
              Error::malformedSHA256);
    // A stale inventory may not name a target, not even a valid one.
    EXPECT_EQ(make(Classification::stale, t, std::nullopt, std::nullopt).error(), Error::inconsistentInventory);
    EXPECT_TRUE(make(Classification::verifiedInterruptedUninstall, std::nullopt, digestOf('1'), digestOf('0')));
}

TEST(HelperRemovalCoordinator, PreparesTheTwoRemovals) {
    const auto uninstall = HelperRemovalCoordinator::prepare(uninstallRequest());
    // This is an ASSERT because the lines below dereference the plan, which a refused decision
    // need not hold.
    ASSERT_EQ(uninstall.decisionCase, HelperRemovalDecisionCase::uninstallPrepared);
    EXPECT_EQ(uninstall.plan->targetBinding(), target().targetBinding());
    EXPECT_EQ(uninstall.plan->inventoryFingerprint(), installedInventory().inventoryFingerprint());
    // The same request must give an equal decision, so prepare may not mix in a clock or a random
    // value.
    EXPECT_EQ(HelperRemovalCoordinator::prepare(uninstallRequest()), uninstall);

    const auto recovery = HelperRemovalCoordinator::prepare(recoveryRequest());
    ASSERT_EQ(recovery.decisionCase, HelperRemovalDecisionCase::interruptedUninstallRecoveryPrepared);
    EXPECT_NE(recovery.plan->planDigest(), uninstall.plan->planDigest());

    // Only the grant ID differs, yet the plan digest must change: a plan is tied to the grant it
    // was prepared under.
    auto otherGrant = uninstallRequest();
    otherGrant.authorizationGrant.grantID = "removal-grant-2";
    EXPECT_NE(HelperRemovalCoordinator::prepare(otherGrant).plan->planDigest(), uninstall.plan->planDigest());
}

// One change per row: authorization first, then the runtime, the binding, then the operation.
TEST(HelperRemovalCoordinator, EachMutationGivesItsOwnRefusal) {
    using Edit = std::function<void(HelperRemovalRequest&)>;
    // Swaps the inventory and copies its fingerprint into the grant. Without the copy a row would
    // end in authorizationScopeMismatch, as the row with a grant for another inventory does. The
    // inner lambda captures by value because it is kept in the table and outlives the inventory
    // parameter.
    const auto withInventory = [](HelperRemovalInventory inventory) {
        return [=](HelperRemovalRequest& r) {
            r.inventory = inventory;
            r.authorizationGrant.inventoryFingerprint = inventory.inventoryFingerprint();
        };
    };
    const struct {
        const char* name;
        Edit edit;
        // The whole refusal is compared, not just its reason: runtimeStateNotEligible must carry
        // the disposition and inventoryNotEligible the classification, with the other field left
        // empty.
        HelperRemovalRefusal expected;
    } cases[] = {
        {"expired and transferred",
         [](auto& r) {
             // Validity is judged before transfer, so the answer is expired.
             r.authorizationGrant.validity = Validity::expired;
             r.authorizationGrant.isTransferred = true;
         },
         HelperRemovalRefusal::of(Reason::authorizationExpired)},
        {"unavailable", [](auto& r) { r.authorizationGrant.validity = Validity::unavailable; },
         HelperRemovalRefusal::of(Reason::authorizationUnavailable)},
        {"denied", [](auto& r) { r.authorizationGrant.validity = Validity::denied; },
         HelperRemovalRefusal::of(Reason::authorizationDenied)},
        {"unknown", [](auto& r) { r.authorizationGrant.validity = Validity::unknown; },
         HelperRemovalRefusal::of(Reason::authorizationUnknown)},
        {"transferred with a malformed id",
         [](auto& r) {
             // Transfer is judged before the form of the grant ID.
             r.authorizationGrant.isTransferred = true;
             r.authorizationGrant.grantID = "bad id";
         },
         HelperRemovalRefusal::of(Reason::authorizationTransferred)},
        {"upper-case grant digest", [](auto& r) { r.authorizationGrant.artifactScopeDigest = digestOf('E'); },
         HelperRemovalRefusal::of(Reason::authorizationInvalid)},
        {"grant for another operation",
         [](auto& r) { r.authorizationGrant.operation = HelperRemovalOperation::recoverInterruptedUninstall; },
         HelperRemovalRefusal::of(Reason::authorizationScopeMismatch)},
        {"grant for another inventory", [](auto& r) { r.authorizationGrant.inventoryFingerprint = digestOf('0'); },
         HelperRemovalRefusal::of(Reason::authorizationScopeMismatch)},
        {"active and stale", withInventory(inventoryOf(Classification::stale, Disposition::active)),
         HelperRemovalRefusal{Reason::runtimeStateNotEligible, Disposition::active, std::nullopt}},
        {"stale whose target's CD hash differs from the scope",
         [&](auto& r) {
             // Two faults again: a stale inventory, and a target whose CD hash is 40 zeros. The
             // binding mismatch must be reported, not the stale classification.
             withInventory(inventoryOf(Classification::stale))(r);
             const auto s = scope();
             r.target = HelperRemovalInstalledTarget::make(r.target.identity(), "413", s.helperArtifactSHA256(),
                                                           std::string(40, '0'),
                                                           s.expectedInstalledHelperLeafCertificateSHA256(),
                                                           s.artifactScopeDigest())
                            .value();
         },
         HelperRemovalRefusal::of(Reason::targetBindingMismatch)},
        {"installed target of another build",
         [&](auto& r) {
             const auto s = scope();
             // Build "412" is well formed, so make succeeds and value() has something to return;
             // the mismatch is left for prepare to find.
             r.target = HelperRemovalInstalledTarget::make(r.target.identity(), "412", s.helperArtifactSHA256(),
                                                           s.expectedInstalledHelperCDHash(),
                                                           s.expectedInstalledHelperLeafCertificateSHA256(),
                                                           s.artifactScopeDigest())
                            .value();
         },
         HelperRemovalRefusal::of(Reason::targetBindingMismatch)},
        {"uninstall of an interrupted uninstall",
         [&](auto& r) { withInventory(interruptedInventory())(r); },
         HelperRemovalRefusal::of(Reason::operationInventoryMismatch)},
        {"uninstall of a verified absence", withInventory(inventoryOf(Classification::verifiedAbsent)),
         HelperRemovalRefusal{Reason::inventoryNotEligible, std::nullopt, Classification::verifiedAbsent}},
    };
    for (const auto& c : cases) {
        auto request = uninstallRequest();
        c.edit(request);
        const auto decision = HelperRemovalCoordinator::prepare(request);
        // ASSERT ends the whole test at the first row that is not refused, since the next line
        // dereferences the refusal.
        ASSERT_EQ(decision.decisionCase, HelperRemovalDecisionCase::refused) << c.name;
        EXPECT_EQ(*decision.refusal, c.expected) << c.name;
    }
    // And the recovery side.
    auto recoverInstalled = recoveryRequest();
    // Mirror of the uninstall row with an interrupted inventory: a recovery does not apply to a
    // helper that is verified as installed.
    recoverInstalled.inventory = installedInventory();
    recoverInstalled.authorizationGrant.inventoryFingerprint = recoverInstalled.inventory.inventoryFingerprint();
    EXPECT_EQ(HelperRemovalCoordinator::prepare(recoverInstalled).refusal,
              HelperRemovalRefusal::of(Reason::operationInventoryMismatch));
    auto recoverAbsent = recoveryRequest();
    // A verified absence is refused for a recovery with the same reason and classification as for
    // an uninstall.
    recoverAbsent.inventory = inventoryOf(Classification::verifiedAbsent);
    recoverAbsent.authorizationGrant.inventoryFingerprint = recoverAbsent.inventory.inventoryFingerprint();
    EXPECT_EQ(HelperRemovalCoordinator::prepare(recoverAbsent).refusal,
              (HelperRemovalRefusal{Reason::inventoryNotEligible, std::nullopt, Classification::verifiedAbsent}));
    auto interruptedOther = recoveryRequest();
    // Both digests are present and well formed, so make accepts this inventory, and the quiescent
    // disposition is not what gets refused. What remains is that it describes another interrupted
    // uninstall than the one the request is bound to.
    interruptedOther.inventory =
        HelperRemovalInventory::make(Disposition::quiescent, Classification::verifiedInterruptedUninstall, std::nullopt,
                                     digestOf('1'), digestOf('0'), "removal-observation-1", digestOf('e'), digestOf('f'))
            .value();
    interruptedOther.authorizationGrant.inventoryFingerprint = interruptedOther.inventory.inventoryFingerprint();
    EXPECT_EQ(HelperRemovalCoordinator::prepare(interruptedOther).refusal,
              HelperRemovalRefusal::of(Reason::targetBindingMismatch));
}

}  // namespace
}  // namespace vesk
