/*
 * Exercises the removal gate at two levels: the `make` functions, which reject malformed shapes,
 * and `prepare`, which rejects well-formed parts that do not fit together. The helpers build one
 * request in which all bindings agree, and the tests either seal it or spoil a copy of it. Because
 * the starting request passes, a refusal can be put down to the edit of its row. Rows that spoil
 * two things at once pin which check comes first.
 */
#include "VeskCore/helper-lifecycle/HelperRemovalExecutionBoundary.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/helper-lifecycle/testing/HelperRemovalFixtures.hpp"

namespace vesk {
namespace {

using namespace removal_fixtures;
using Component = HelperRemovalClosedComponent;
using Error = HelperRemovalExecutionBoundaryError;
using Reason = HelperRemovalExecutionRefusalReason;
using Validity = HelperLifecycleGrantValidity;
using Operation = HelperRemovalOperation;

// Placed in both the grant and the fresh-state proof, which have to agree on it.
const std::string kExclusion = digestOf('a');
// Shared by the grant, the fresh-state proof and the retention proof; changing it in one of them
// alone breaks the binding.
const std::string kSnapshot = digestOf('b');

// The flags default to a passing observation. Calling value() is fine with false flags too,
// because `make` judges digests only.
HelperRemovalDescriptorProof proofOf(Component component, bool traversal = true, bool opened = true,
                                     bool absent = true) {
    return HelperRemovalDescriptorProof::make(component, traversal, opened, absent, digestOf('1'), digestOf('2'))
        .value();
}

// The order matters: the fresh-state proof rejects the same three proofs in another sequence.
std::vector<HelperRemovalDescriptorProof> allProofs() {
    return {proofOf(Component::helperBundle), proofOf(Component::launchdJob), proofOf(Component::machListener)};
}

// Takes the fingerprint from the caller because it has to match the plan of the request, while the
// other digests are fixed for the whole test file.
HelperRemovalFreshStateProof freshProof(const std::string& fingerprint,
                                        std::vector<HelperRemovalDescriptorProof> proofs = allProofs()) {
    return HelperRemovalFreshStateProof::make(kExclusion, fingerprint, digestOf('e'), digestOf('f'), kSnapshot,
                                              std::move(proofs))
        .value();
}

// `all` feeds only the first flag and the other two stay true, so retention(false) shows that a
// single false flag is enough for a refusal. The default audit digest equals the audit head used
// in freshProof.
HelperRemovalRetentionProof retention(bool all = true, const std::string& audit = digestOf('f')) {
    return HelperRemovalRetentionProof::make(all, true, true, digestOf('3'), audit, kSnapshot).value();
}

// A request that passes every check, for an uninstall or for a recovery.
HelperRemovalExecutionRequest executionRequest(bool recovery = false) {
    const auto removal = recovery ? recoveryRequest() : uninstallRequest();
    // Runs the real coordinator, so the plan digest, scope digest and fingerprint copied below are
    // the ones it computed and not made-up values.
    const auto plan = *HelperRemovalCoordinator::prepare(removal).plan;
    // Positional initialisation: the entries must follow the field order of
    // HelperRemovalExecutionGrant. Several neighbours are strings, so swapping two would still
    // compile and only show as a refusal.
    const HelperRemovalExecutionGrant grant{"packet-grant-1",
                                            plan.operation(),
                                            plan.planDigest(),
                                            plan.artifactScopeDigest(),
                                            plan.inventoryFingerprint(),
                                            removal.artifactScope.recoveryPacketSHA256(),
                                            kExclusion,
                                            kSnapshot,
                                            Validity::verified,
                                            false};
    std::optional<HelperRemovalCrashJournal> journal;
    // Only a recovery gets a journal, and it names the digest of the very plan being executed; an
    // uninstall that carried one would be refused.
    if (recovery)
        journal = HelperRemovalCrashJournal::make(Operation::recoverInterruptedUninstall, plan.planDigest(),
                                                  digestOf('4'))
                      .value();
    // The replay proof repeats the plan digest and the grant id used above, which is what binds it
    // to this grant.
    return {plan,
            removal.artifactScope,
            removal.inventory,
            grant,
            HelperRemovalReplayProof::make(plan.planDigest(), "packet-grant-1", digestOf('c')).value(),
            freshProof(plan.inventoryFingerprint()),
            retention(),
            journal};
}

TEST(HelperRemovalExecutionProofs, ValidateShapesAndTheComponentSet) {
    // A pinned digest: changing which fields are sealed, their order or their encoding shows up
    // here, even if the code stays consistent with itself. The journal digest below serves the
    // same purpose.
    EXPECT_EQ(proofOf(Component::helperBundle, true, true, false).proofDigest(),
              "550174d37288a3a550fa23d412f146cdd337019979d27f92d305af02a93f81b2");
    EXPECT_EQ(HelperRemovalCrashJournal::make(Operation::recoverInterruptedUninstall, digestOf('3'), digestOf('4'))
                  ->journalDigest(),
              "da7bcb585466c40e1cab323369f139cacc2a68f2c29b37436ac148aa1f28853e");
    // Both digests are bad in different ways, one by uppercase letters and one by length, yet a
    // single malformedDigest is reported.
    EXPECT_EQ(HelperRemovalDescriptorProof::make(Component::launchdJob, false, false, false, digestOf('A'), "x").error(),
              Error::malformedDigest);
    // The counterpart: with good digests, three false flags do not prevent the proof from being
    // made.
    EXPECT_TRUE(HelperRemovalDescriptorProof::make(Component::launchdJob, false, false, false, digestOf('1'),
                                                   digestOf('2')));

    // Keeps the five digests valid, so an error can come only from the set of proofs.
    const auto fresh = [](std::vector<HelperRemovalDescriptorProof> proofs) {
        return HelperRemovalFreshStateProof::make(kExclusion, digestOf('5'), digestOf('e'), digestOf('f'), kSnapshot,
                                                  std::move(proofs));
    };
    const auto bundle = proofOf(Component::helperBundle), job = proofOf(Component::launchdJob),
               listener = proofOf(Component::machListener);
    // In turn: wrong order, a duplicate that keeps the count at three, a missing listener, nothing
    // at all, and a full set with one proof too many. The second shows that counting alone would
    // not do.
    const std::vector<std::vector<HelperRemovalDescriptorProof>> badSets = {
        {job, bundle, listener}, {bundle, bundle, listener}, {bundle, job}, {}, {bundle, job, listener, listener}};
    for (const auto& set : badSets) EXPECT_EQ(fresh(set).error(), Error::incompleteComponentProofSet) << set.size();
    // Two faults at once, a bad fingerprint and an empty set; the digest error has to win.
    EXPECT_EQ(HelperRemovalFreshStateProof::make(kExclusion, "bad", digestOf('e'), digestOf('f'), kSnapshot, {}).error(),
              Error::malformedDigest);

    EXPECT_EQ(HelperRemovalReplayProof::make(digestOf('1'), "", digestOf('2')).error(), Error::malformedIdentifier);
    // The same kind of precedence for the replay proof: the id is empty as well, but the malformed
    // plan digest is reported.
    EXPECT_EQ(HelperRemovalReplayProof::make(digestOf('A'), "", digestOf('2')).error(), Error::malformedDigest);
    EXPECT_EQ(HelperRemovalReplayProof::make(digestOf('1'), "g", "x").error(), Error::malformedDigest);
    EXPECT_EQ(HelperRemovalRetentionProof::make(true, true, true, digestOf('1'), digestOf('2'), "x").error(),
              Error::malformedDigest);
}

TEST(HelperRemovalExecutionBoundary, SealsARecordForEachRemoval) {
    const auto request = executionRequest();
    const auto uninstall = HelperRemovalExecutionBoundary::prepare(request);
    ASSERT_EQ(uninstall.decisionCase, HelperRemovalExecutionDecisionCase::prepared);
    const auto& record = *uninstall.record;
    EXPECT_EQ(record.planDigest(), request.preparedPlan.planDigest());
    EXPECT_EQ(record.packetGrantID(), "packet-grant-1");
    EXPECT_EQ(record.replayEvidenceHeadDigest(), digestOf('c'));
    EXPECT_EQ(record.freshStateProofDigest(), request.freshStateProof.proofDigest());
    EXPECT_EQ(record.retentionDigest(), request.retentionProof.retentionDigest());
    EXPECT_FALSE(record.crashJournalDigest());
    // A second call on the same request must give an equal decision, including the boundary
    // digest, so nothing that varies between calls may enter the record.
    EXPECT_EQ(HelperRemovalExecutionBoundary::prepare(request), uninstall);

    const auto recoveryRequest = executionRequest(true);
    const auto recovery = HelperRemovalExecutionBoundary::prepare(recoveryRequest);
    ASSERT_EQ(recovery.decisionCase, HelperRemovalExecutionDecisionCase::prepared);
    // Compares an optional with a plain string, so an absent journal digest would fail here too.
    EXPECT_EQ(recovery.record->crashJournalDigest(), recoveryRequest.crashJournal->journalDigest());

    // An uninstall and a recovery must not share a boundary digest, or one record could stand in
    // for the other.
    EXPECT_NE(recovery.record->boundaryDigest(), record.boundaryDigest());
}

// One change per row; grant, then replay, freshness, components, retention, journal.
TEST(HelperRemovalExecutionBoundary, EachMutationGivesItsOwnRefusal) {
    using Edit = std::function<void(HelperRemovalExecutionRequest&)>;
    const struct {
        const char* name;
        // Selects the starting request, since the journal rules are opposite for the two
        // operations.
        bool recovery;
        Edit edit;
        HelperRemovalExecutionRefusal expected;
    } cases[] = {
        {"denied and malformed", false,
         [](auto& r) {
             // Two faults: the empty id would make the grant invalid, but its denied validity is
             // reported first.
             r.packetGrant.validity = Validity::denied;
             r.packetGrant.grantID = "";
         },
         HelperRemovalExecutionRefusal::of(Reason::packetGrantDenied)},
        {"unavailable", false, [](auto& r) { r.packetGrant.validity = Validity::unavailable; },
         HelperRemovalExecutionRefusal::of(Reason::packetGrantUnavailable)},
        {"expired", false, [](auto& r) { r.packetGrant.validity = Validity::expired; },
         HelperRemovalExecutionRefusal::of(Reason::packetGrantExpired)},
        {"unknown", false, [](auto& r) { r.packetGrant.validity = Validity::unknown; },
         HelperRemovalExecutionRefusal::of(Reason::packetGrantUnknown)},
        {"transferred before its shape", false,
         [](auto& r) {
             // The snapshot digest is malformed as well; transfer is decided before shape, so
             // packetGrantInvalid must not appear.
             r.packetGrant.isTransferred = true;
             r.packetGrant.snapshotDigest = "x";
         },
         HelperRemovalExecutionRefusal::of(Reason::packetGrantTransferred)},
        {"transferred recovery without a journal", true,
         [](auto& r) {
             // The missing journal would be a refusal of its own in a recovery; the grant is
             // judged before it.
             r.packetGrant.isTransferred = true;
             r.crashJournal.reset();
         },
         HelperRemovalExecutionRefusal::of(Reason::packetGrantTransferred)},
        {"malformed snapshot digest", false, [](auto& r) { r.packetGrant.snapshotDigest = "x"; },
         HelperRemovalExecutionRefusal::of(Reason::packetGrantInvalid)},
        {"grant for another plan", false, [](auto& r) { r.packetGrant.planDigest = digestOf('0'); },
         HelperRemovalExecutionRefusal::of(Reason::packetGrantScopeMismatch)},
        {"grant for another operation", false,
         [](auto& r) { r.packetGrant.operation = Operation::recoverInterruptedUninstall; },
         HelperRemovalExecutionRefusal::of(Reason::packetGrantScopeMismatch)},
        {"grant for another recovery packet", false,
         [](auto& r) { r.packetGrant.recoveryPacketSHA256 = digestOf('0'); },
         HelperRemovalExecutionRefusal::of(Reason::packetGrantScopeMismatch)},
        {"replay of another grant", false,
         [](auto& r) {
             // The proof is well formed and names the right plan. Only its grant id,
             // packet-grant-2 against packet-grant-1, is off.
             r.replayProof =
                 HelperRemovalReplayProof::make(r.preparedPlan.planDigest(), "packet-grant-2", digestOf('c')).value();
         },
         HelperRemovalExecutionRefusal::of(Reason::replayProofMismatch)},
        {"fresh inventory with another observation id", false,
         [](auto& r) {
             // Only freshInventory is replaced, while the fresh-state proof keeps the plan's
             // fingerprint. The refusal therefore shows that the inventory itself is compared and
             // not just the proof about it.
             r.freshInventory = HelperRemovalInventory::make(HelperRemovalRuntimeDisposition::quiescent,
                                                             HelperRemovalInventoryClassification::verifiedInstalled,
                                                             target(), std::nullopt, std::nullopt,
                                                             "removal-observation-2", digestOf('e'), digestOf('f'))
                                  .value();
         },
         HelperRemovalExecutionRefusal::of(Reason::freshStateMismatch)},
        {"proof of another snapshot", false,
         [](auto& r) {
             // The fingerprint still matches the plan; the snapshot digest no longer equals the
             // one in the grant and the retention proof.
             r.freshStateProof = HelperRemovalFreshStateProof::make(kExclusion, r.preparedPlan.inventoryFingerprint(),
                                                                    digestOf('e'), digestOf('f'), digestOf('0'),
                                                                    allProofs())
                                     .value();
         },
         HelperRemovalExecutionRefusal::of(Reason::freshStateMismatch)},
        {"first failing component decides", false,
         [](auto& r) {
             // The bundle lacks its absence check and the job its traversal. Components are walked
             // in order, so the bundle's finalAbsenceNotVerified wins over the job's
             // descriptorProofIncomplete.
             r.freshStateProof = freshProof(r.preparedPlan.inventoryFingerprint(),
                                            {proofOf(Component::helperBundle, true, true, false),
                                             proofOf(Component::launchdJob, false), proofOf(Component::machListener)});
         },
         HelperRemovalExecutionRefusal{Reason::finalAbsenceNotVerified, Component::helperBundle}},
        {"all flags false", false,
         [](auto& r) {
             // Within one component the descriptor flags come before absence: the job fails both
             // and gives descriptorProofIncomplete. The listener fails as well but is not reached.
             r.freshStateProof = freshProof(
                 r.preparedPlan.inventoryFingerprint(),
                 {proofOf(Component::helperBundle), proofOf(Component::launchdJob, true, false, false),
                  proofOf(Component::machListener, false, false, false)});
         },
         HelperRemovalExecutionRefusal{Reason::descriptorProofIncomplete, Component::launchdJob}},
        {"evidence not retained", false, [](auto& r) { r.retentionProof = retention(false); },
         HelperRemovalExecutionRefusal::of(Reason::retentionProofMissing)},
        {"retained audit of another head", false, [](auto& r) { r.retentionProof = retention(true, digestOf('0')); },
         HelperRemovalExecutionRefusal::of(Reason::retentionProofMissing)},
        {"uninstall with a journal", false,
         [](auto& r) {
             // The journal names the right plan and the same operation as the request, and is
             // still refused: an uninstall may not carry one at all.
             r.crashJournal =
                 HelperRemovalCrashJournal::make(Operation::uninstall, r.preparedPlan.planDigest(), digestOf('4'))
                     .value();
         },
         HelperRemovalExecutionRefusal::of(Reason::unsupportedCrashJournalOperation)},
        {"recovery without a journal", true, [](auto& r) { r.crashJournal.reset(); },
         HelperRemovalExecutionRefusal::of(Reason::missingRecoveryCrashJournal)},
        {"recovery with an uninstall journal", true,
         [](auto& r) {
             // The plan digest matches, so the refusal rests on the journal's operation alone.
             r.crashJournal =
                 HelperRemovalCrashJournal::make(Operation::uninstall, r.preparedPlan.planDigest(), digestOf('4'))
                     .value();
         },
         HelperRemovalExecutionRefusal::of(Reason::unsupportedCrashJournalOperation)},
        {"recovery of another plan", true,
         [](auto& r) {
             // Here the operation is right and the plan digest is not, which separates
             // crashJournalMismatch from the row above.
             r.crashJournal =
                 HelperRemovalCrashJournal::make(Operation::recoverInterruptedUninstall, digestOf('0'), digestOf('4'))
                     .value();
         },
         HelperRemovalExecutionRefusal::of(Reason::crashJournalMismatch)},
    };
    for (const auto& c : cases) {
        // Each row edits a newly built request, so changes do not carry over from one row to the
        // next.
        auto request = executionRequest(c.recovery);
        c.edit(request);
        const auto decision = HelperRemovalExecutionBoundary::prepare(request);
        // ASSERT rather than EXPECT, because the next line dereferences `refusal`; a failure ends
        // the whole test, with the row's name in the message.
        ASSERT_EQ(decision.decisionCase, HelperRemovalExecutionDecisionCase::refused) << c.name;
        EXPECT_EQ(*decision.refusal, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace vesk
