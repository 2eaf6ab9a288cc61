/*
 * Decides whether a prepared helper removal plan may go on to execution; it removes nothing
 * itself. The proofs are built first through their make functions, which check the form of the
 * input and cover it with a digest. HelperRemovalExecutionBoundary::prepare then compares those
 * proofs with the plan, the packet grant and the fresh inventory, and returns the first refusal it
 * meets. If nothing is refused, record() binds the evidence together in one boundary digest.
 */
#include "VeskCore/helper-lifecycle/HelperRemovalExecutionBoundary.hpp"

#include <initializer_list>

#include "VeskCore/helper-lifecycle/HelperLifecycleDigest.hpp"

namespace vesk {

namespace {

using Error = HelperRemovalExecutionBoundaryError;
using Reason = HelperRemovalExecutionRefusalReason;
using HelperLifecycleDigest::isDigest;
using HelperLifecycleDigest::isToken;

// These words go into the digests, so another spelling would change the digest of every proof
// below that hashes a flag. The view points at a string literal and stays valid after the return.
std::string_view flag(bool value) { return value ? "true" : "false"; }

// Stops at the first text that is not a digest and does not say which one it was, so callers
// report one common error. An empty list gives true.
bool allDigests(std::initializer_list<std::string_view> texts) {
    for (auto text : texts)
        if (!isDigest(text)) return false;
    return true;
}

// Wraps the reason in an optional so that the checks below can return it directly, with
// std::nullopt meaning that nothing was refused.
std::optional<HelperRemovalExecutionRefusal> refusal(Reason reason) { return HelperRemovalExecutionRefusal::of(reason); }

}  // namespace

// A false flag is no error here. It is stored and hashed as given, and prepare refuses it later,
// where it can name the component.
Result<HelperRemovalDescriptorProof, HelperRemovalExecutionBoundaryError> HelperRemovalDescriptorProof::make(
    HelperRemovalClosedComponent component, bool rootOwnedNoFollowTraversal, bool descriptorOpenedNoFollow,
    bool absenceVerified, std::string_view parentTraversalDigest, std::string_view descriptorInodeDigest) {
    if (!allDigests({parentTraversalDigest, descriptorInodeDigest})) return fail(Error::malformedDigest);
    HelperRemovalDescriptorProof proof;
    proof.component_ = component;
    proof.rootOwnedNoFollowTraversal_ = rootOwnedNoFollowTraversal;
    proof.descriptorOpenedNoFollow_ = descriptorOpenedNoFollow;
    proof.absenceVerified_ = absenceVerified;
    proof.parentTraversalDigest_ = parentTraversalDigest;
    proof.descriptorInodeDigest_ = descriptorInodeDigest;
    // The template argument counts the texts: the leading label plus seven pairs of name and value
    // make 15, so a new field raises it by two. The label differs for each kind of proof, which
    // keeps equal values in two kinds from hashing the same text.
    proof.proofDigest_ = HelperLifecycleDigest::hashOf<15>(
        "VESK-HELPER-REMOVAL-DESCRIPTOR-PROOF-V1", "schema", "1", "component", rawValue(component),
        "root-owned-no-follow-traversal", flag(rootOwnedNoFollowTraversal), "descriptor-opened-no-follow",
        flag(descriptorOpenedNoFollow), "absence-verified", flag(absenceVerified), "parent-traversal-digest",
        parentTraversalDigest, "descriptor-inode-digest", descriptorInodeDigest);
    return proof;
}

Result<HelperRemovalFreshStateProof, HelperRemovalExecutionBoundaryError> HelperRemovalFreshStateProof::make(
    std::string_view lifecycleExclusionDigest, std::string_view inventoryFingerprint,
    std::string_view observedStateDigest, std::string_view auditHeadDigest, std::string_view snapshotDigest,
    std::vector<HelperRemovalDescriptorProof> componentProofs) {
    // The digests are checked before the component list, so input that is wrong in both ways is
    // reported as malformedDigest.
    if (!allDigests({lifecycleExclusionDigest, inventoryFingerprint, observedStateDigest, auditHeadDigest,
                     snapshotDigest}))
        return fail(Error::malformedDigest);
    constexpr auto order = allCases<HelperRemovalClosedComponent>();
    // The size must match before the loop may index the proofs. Comparing position by position
    // then rules out duplicates and swaps as well as gaps: with the order A, B, C, the list A, A,
    // C has the right size but fails at i = 1.
    if (componentProofs.size() != order.size()) return fail(Error::incompleteComponentProofSet);
    for (std::size_t i = 0; i < order.size(); ++i)
        if (componentProofs[i].component() != order[i]) return fail(Error::incompleteComponentProofSet);
    HelperRemovalFreshStateProof proof;
    proof.lifecycleExclusionDigest_ = lifecycleExclusionDigest;
    proof.inventoryFingerprint_ = inventoryFingerprint;
    proof.observedStateDigest_ = observedStateDigest;
    proof.auditHeadDigest_ = auditHeadDigest;
    proof.snapshotDigest_ = snapshotDigest;
    // The parameter is moved from here, so the hash below has to read the components through the
    // member.
    proof.componentProofs_ = std::move(componentProofs);
    const auto& components = proof.componentProofs_;
    // Indexes 0 to 2 are in range only because the size was matched to the enum, which must have
    // at least three cases. A new component would need its own pair here, with 19 raised to 21, to
    // be covered by the digest.
    proof.proofDigest_ = HelperLifecycleDigest::hashOf<19>(
        "VESK-HELPER-REMOVAL-FRESH-STATE-PROOF-V1", "schema", "1", "lifecycle-exclusion-digest",
        lifecycleExclusionDigest, "inventory-fingerprint", inventoryFingerprint, "observed-state-digest",
        observedStateDigest, "audit-head-digest", auditHeadDigest, "snapshot-digest", snapshotDigest, "component-0",
        components[0].proofDigest(), "component-1", components[1].proofDigest(), "component-2",
        components[2].proofDigest());
    return proof;
}

// As with the descriptor proof, the flags may be false; prepare is what insists on them.
Result<HelperRemovalRetentionProof, HelperRemovalExecutionBoundaryError> HelperRemovalRetentionProof::make(
    bool preOperationEvidenceRetained, bool auditHistoryRetained, bool snapshotRetained,
    std::string_view preOperationEvidenceDigest, std::string_view auditHistoryDigest,
    std::string_view snapshotRetentionDigest) {
    if (!allDigests({preOperationEvidenceDigest, auditHistoryDigest, snapshotRetentionDigest}))
        return fail(Error::malformedDigest);
    HelperRemovalRetentionProof proof;
    proof.preOperationEvidenceRetained_ = preOperationEvidenceRetained;
    proof.auditHistoryRetained_ = auditHistoryRetained;
    proof.snapshotRetained_ = snapshotRetained;
    proof.preOperationEvidenceDigest_ = preOperationEvidenceDigest;
    proof.auditHistoryDigest_ = auditHistoryDigest;
    proof.snapshotRetentionDigest_ = snapshotRetentionDigest;
    // Flags are hashed beside the digests, so a proof that says "not retained" cannot share a
    // digest with one that says "retained" for the same evidence.
    proof.retentionDigest_ = HelperLifecycleDigest::hashOf<15>(
        "VESK-HELPER-REMOVAL-RETENTION-PROOF-V1", "schema", "1", "pre-operation-evidence-retained",
        flag(preOperationEvidenceRetained), "audit-history-retained", flag(auditHistoryRetained), "snapshot-retained",
        flag(snapshotRetained), "pre-operation-evidence-digest", preOperationEvidenceDigest, "audit-history-digest",
        auditHistoryDigest, "snapshot-retention-digest", snapshotRetentionDigest);
    return proof;
}

Result<HelperRemovalReplayProof, HelperRemovalExecutionBoundaryError> HelperRemovalReplayProof::make(
    std::string_view planDigest, std::string_view packetGrantID, std::string_view replayEvidenceHeadDigest) {
    // The checks run in parameter order, so a bad grant ID is reported before a bad evidence head
    // digest.
    if (!isDigest(planDigest)) return fail(Error::malformedDigest);
    if (!isToken(packetGrantID)) return fail(Error::malformedIdentifier);
    if (!isDigest(replayEvidenceHeadDigest)) return fail(Error::malformedDigest);
    HelperRemovalReplayProof proof;
    proof.planDigest_ = planDigest;
    proof.packetGrantID_ = packetGrantID;
    proof.replayEvidenceHeadDigest_ = replayEvidenceHeadDigest;
    // Plan and grant ID are both hashed in, so the proof digest belongs to one plan under one
    // grant.
    proof.replayProofDigest_ =
        HelperLifecycleDigest::hashOf<9>("VESK-HELPER-REMOVAL-REPLAY-PROOF-V1", "schema", "1", "plan-digest",
                                         planDigest, "packet-grant-id", packetGrantID, "replay-evidence-head-digest",
                                         replayEvidenceHeadDigest);
    return proof;
}

Result<HelperRemovalCrashJournal, HelperRemovalExecutionBoundaryError> HelperRemovalCrashJournal::make(
    HelperRemovalOperation operation, std::string_view interruptedPlanDigest, std::string_view journalEntryDigest) {
    // The operation is not judged here. A journal for an uninstall can be built, and
    // crashJournalRefusal turns it down.
    if (!allDigests({interruptedPlanDigest, journalEntryDigest})) return fail(Error::malformedDigest);
    HelperRemovalCrashJournal journal;
    journal.operation_ = operation;
    journal.interruptedPlanDigest_ = interruptedPlanDigest;
    journal.journalEntryDigest_ = journalEntryDigest;
    journal.journalDigest_ = HelperLifecycleDigest::hashOf<9>(
        "VESK-HELPER-REMOVAL-CRASH-JOURNAL-V1", "schema", "1", "operation", rawValue(operation),
        "interrupted-plan-digest", interruptedPlanDigest, "journal-entry-digest", journalEntryDigest);
    return journal;
}

std::optional<HelperRemovalExecutionRefusal> HelperRemovalExecutionBoundary::grantRefusal(
    const HelperRemovalExecutionRequest& request) {
    const auto& grant = request.packetGrant;
    const auto& plan = request.preparedPlan;
    // Validity outranks the other checks: a grant that is both expired and transferred is refused
    // as expired. With no default label, a compiler can warn when a new validity value is not
    // handled.
    switch (grant.validity) {
        case HelperLifecycleGrantValidity::unavailable: return refusal(Reason::packetGrantUnavailable);
        case HelperLifecycleGrantValidity::denied: return refusal(Reason::packetGrantDenied);
        case HelperLifecycleGrantValidity::expired: return refusal(Reason::packetGrantExpired);
        case HelperLifecycleGrantValidity::unknown: return refusal(Reason::packetGrantUnknown);
        case HelperLifecycleGrantValidity::verified: break;
    }
    if (grant.isTransferred) return refusal(Reason::packetGrantTransferred);
    // Form is checked before content, so a malformed digest is called invalid and not a mismatch.
    // The lifecycle exclusion and snapshot digests are only checked for form here; prepare
    // compares them with the fresh state proof.
    if (!isToken(grant.grantID) ||
        !allDigests({grant.planDigest, grant.artifactScopeDigest, grant.inventoryFingerprint,
                     grant.recoveryPacketSHA256, grant.lifecycleExclusionDigest, grant.snapshotDigest}))
        return refusal(Reason::packetGrantInvalid);
    // The grant and the artifact scope must both carry the plan's scope digest, so all three
    // agree. The recovery packet hash is then compared with the scope, which by that point has
    // been matched to the plan.
    if (grant.operation != plan.operation() || grant.planDigest != plan.planDigest() ||
        grant.artifactScopeDigest != plan.artifactScopeDigest() ||
        grant.inventoryFingerprint != plan.inventoryFingerprint() ||
        request.artifactScope.artifactScopeDigest() != plan.artifactScopeDigest() ||
        grant.recoveryPacketSHA256 != request.artifactScope.recoveryPacketSHA256())
        return refusal(Reason::packetGrantScopeMismatch);
    return std::nullopt;
}

std::optional<HelperRemovalExecutionRefusal> HelperRemovalExecutionBoundary::crashJournalRefusal(
    const HelperRemovalExecutionRequest& request) {
    const auto& journal = request.crashJournal;
    // A journal goes with a recovery only: an uninstall must come without one, and a recovery must
    // bring one.
    if (request.preparedPlan.operation() == HelperRemovalOperation::uninstall) {
        if (journal) return refusal(Reason::unsupportedCrashJournalOperation);
        return std::nullopt;
    }
    if (!journal) return refusal(Reason::missingRecoveryCrashJournal);
    if (journal->operation() != HelperRemovalOperation::recoverInterruptedUninstall)
        return refusal(Reason::unsupportedCrashJournalOperation);
    // The journal must name the plan in this very request by its digest; a well-formed journal for
    // another plan is a mismatch.
    if (journal->interruptedPlanDigest() != request.preparedPlan.planDigest())
        return refusal(Reason::crashJournalMismatch);
    return std::nullopt;
}

// Checks nothing itself, so it must run only after prepare has passed every check; called earlier,
// it would make a record out of refused evidence.
HelperRemovalExecutionRecord HelperRemovalExecutionBoundary::record(const HelperRemovalExecutionRequest& request) {
    HelperRemovalExecutionRecord record;
    record.operation_ = request.preparedPlan.operation();
    record.planDigest_ = request.preparedPlan.planDigest();
    record.packetGrantID_ = request.packetGrant.grantID;
    record.replayEvidenceHeadDigest_ = request.replayProof.replayEvidenceHeadDigest();
    record.freshStateProofDigest_ = request.freshStateProof.proofDigest();
    record.retentionDigest_ = request.retentionProof.retentionDigest();
    // Stays empty for an uninstall, because crashJournalRefusal has already refused an uninstall
    // that has a journal.
    if (request.crashJournal) record.crashJournalDigest_ = request.crashJournal->journalDigest();
    // The hash also covers the recovery packet hash and the replay proof digest, which are not set
    // as fields above. Without a journal the word "absent" takes its place, so the count stays at
    // 19: the label, the schema pair and eight more pairs. Six letters cannot be mistaken for a
    // 64-character SHA-256 digest.
    record.boundaryDigest_ = HelperLifecycleDigest::hashOf<19>(
        "VESK-HELPER-REMOVAL-EXECUTION-BOUNDARY-V1", "schema", "1", "operation", rawValue(record.operation_),
        "plan-digest", record.planDigest_, "packet-grant-id", record.packetGrantID_, "recovery-packet-sha256",
        request.packetGrant.recoveryPacketSHA256, "replay-proof-digest", request.replayProof.replayProofDigest(),
        "fresh-state-proof-digest", record.freshStateProofDigest_, "retention-digest", record.retentionDigest_,
        "crash-journal", record.crashJournalDigest_ ? std::string_view(*record.crashJournalDigest_) : "absent");
    return record;
}

// The order of the checks decides which reason is reported when several things are wrong, so
// moving one changes the result for such requests.
HelperRemovalExecutionDecision HelperRemovalExecutionBoundary::prepare(const HelperRemovalExecutionRequest& request) {
    const auto refused = [](HelperRemovalExecutionRefusal reason) {
        return HelperRemovalExecutionDecision{HelperRemovalExecutionDecisionCase::refused, std::nullopt, reason};
    };
    // The grant goes first because the later checks compare the proofs with its fields, whose form
    // is established here.
    if (auto reason = grantRefusal(request)) return refused(*reason);

    const auto& plan = request.preparedPlan;
    // Both halves are needed: a proof for the same plan under another grant ID is refused, and so
    // is one for the same grant with another plan.
    if (request.replayProof.planDigest() != plan.planDigest() ||
        request.replayProof.packetGrantID() != request.packetGrant.grantID)
        return refused(HelperRemovalExecutionRefusal::of(Reason::replayProofMismatch));

    const auto& fresh = request.freshStateProof;
    // The fresh state is tied to three sources: the inventory fingerprint to the plan, the
    // observed state and audit head to the fresh inventory, and the lifecycle exclusion and
    // snapshot to the grant. The fresh inventory's own fingerprint must match the plan too, so a
    // change since planning ends here.
    if (fresh.inventoryFingerprint() != plan.inventoryFingerprint() ||
        request.freshInventory.inventoryFingerprint() != plan.inventoryFingerprint() ||
        fresh.observedStateDigest() != request.freshInventory.observedStateDigest() ||
        fresh.auditHeadDigest() != request.freshInventory.auditHeadDigest() ||
        fresh.lifecycleExclusionDigest() != request.packetGrant.lifecycleExclusionDigest ||
        fresh.snapshotDigest() != request.packetGrant.snapshotDigest)
        return refused(HelperRemovalExecutionRefusal::of(Reason::freshStateMismatch));

    // The proofs are in enum order, so the first failing component in that order is named. Within
    // one component the descriptor flags come before absence, but an unverified absence in
    // component 0 is still reported ahead of a descriptor fault in component 1.
    for (const auto& proof : fresh.componentProofs()) {
        if (!proof.rootOwnedNoFollowTraversal() || !proof.descriptorOpenedNoFollow())
            return refused({Reason::descriptorProofIncomplete, proof.component()});
        if (!proof.absenceVerified()) return refused({Reason::finalAbsenceNotVerified, proof.component()});
    }

    const auto& retention = request.retentionProof;
    // The three flags are not enough by themselves. The retained audit history and snapshot must
    // have the digests of the fresh state proof, which was matched to the inventory and the grant
    // above.
    if (!retention.preOperationEvidenceRetained() || !retention.auditHistoryRetained() ||
        !retention.snapshotRetained() || retention.auditHistoryDigest() != fresh.auditHeadDigest() ||
        retention.snapshotRetentionDigest() != fresh.snapshotDigest())
        return refused(HelperRemovalExecutionRefusal::of(Reason::retentionProofMissing));

    if (auto reason = crashJournalRefusal(request)) return refused(*reason);
    // A prepared decision holds a record and no refusal, and a refused one the reverse.
    return {HelperRemovalExecutionDecisionCase::prepared, record(request), std::nullopt};
}

}  // namespace vesk
