/*
 * Exercises the acceptance rules directly on state objects, without encoding them. Built states of
 * the three phases must pass first; each refusal case then copies an accepted base, changes it and
 * expects malformedState. Boundary values get a test of their own, in which dependent fields are
 * moved along so that the state stays consistent. The last test feeds `bootstrapVerdict`, which
 * also takes states that validation refuses, and compares the whole verdict. `StateBuilder`
 * supplies the states with a session, and `canonicalQuiescentState` the ones without.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "helper/state/StateEnvelope.hpp"
#include "helper/state/testing/StateBuilder.hpp"

namespace vesk {
namespace {

using testing::digestOf;
using testing::StateBuilder;

// A sequence at this value has no successor, which the exhausted receipt below relies on.
constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();

// Drops the error, which is enough for the checks of accepted states; the table of broken rules
// reads the error itself.
bool accepted(const PersistentHelperState& state) { return StateEnvelope::validate(state).ok(); }

TEST(StateValidation, BuiltStatesOfEveryPhaseAndHeartbeatCountAreAccepted) {
    const StateBuilder b;
    EXPECT_TRUE(accepted(canonicalQuiescentState()));
    EXPECT_TRUE(accepted(b.preSnapshot()));
    // The counts surround the segment limit of 64. 1, 2 and 63 have a partial segment alone, 64
    // and 128 a summary alone, 65, 127 and 129 both. For 129 that is the summary of segment 1 and
    // entry 0 of segment 2.
    for (std::uint64_t h : {0, 1, 2, 63, 64, 65, 127, 128, 129}) {
        SCOPED_TRACE(h);
        EXPECT_TRUE(accepted(b.snapshotBound(h)));
        if (h > 0) {
            // An expiry moves the current head one link past the last heartbeat. These pass only
            // because the heartbeat checks compare with the evidence's prior audit instead of the
            // current head.
            EXPECT_TRUE(accepted(StateBuilder::expired(b.snapshotBound(h))));
        }
    }
    // The same holds before a snapshot: the evidence's prior audit has to equal the begin audit,
    // while `audit` is already one link further.
    EXPECT_TRUE(accepted(StateBuilder::expired(b.preSnapshot())));
}

// Each mutation breaks one rule of an otherwise valid state.
TEST(StateValidation, EachBrokenRuleRefusesTheState) {
    // Several mutations below capture the builder by reference and run in the loop at the end, so
    // it must live as long as the table.
    const StateBuilder b;
    const PersistentHelperState quiescent = canonicalQuiescentState();
    const PersistentHelperState pre = b.preSnapshot();
    using Mutation = std::function<void(PersistentHelperState&)>;
    struct Case {
        const char* rule;
        // Held by value, so a mutation cannot leak from one case into the next.
        PersistentHelperState base;
        Mutation mutate;
    };
    // Key and request get the same digest, so two calls with the same text make a repeated key.
    // With no receipt and the rejected disposition the entry is valid by itself.
    const auto rejected = [](const char* key) {
        return ReplayLedgerEntry{digestOf(key), digestOf(key), ReplayDisposition::terminalRejected, std::nullopt};
    };
    // All refusals give the same error, so the table cannot tell which rule fired. Some mutations
    // therefore move several fields together to get past other checks: the receipt sequence
    // 1'000'000'001 is also set in the epoch, the unordered lease is copied to the begin lease and
    // the receipt, and a changed binding terminal hash is copied to `audit`. Without that, a
    // mismatch between the copies could refuse the state and hide the rule named in the case.
    const std::vector<Case> cases = {
        {"epoch hash is digest text", quiescent, [](auto& s) { s.epoch.helperEpochHash[0] = 'G'; }},
        {"next sequence not 0", quiescent, [](auto& s) { s.epoch.nextSequence = 0; }},
        {"audit hash lower case", quiescent, [](auto& s) { s.audit.hash[0] = 'A'; }},
        {"quiescent without session", quiescent, [](auto& s) { s.epoch.barrierHash = digestOf("b"); }},
        {"quiescent without heartbeat", quiescent, [](auto& s) { s.heartbeat = HeartbeatCursor{}; }},
        {"quiescent without history", quiescent, [&](auto& s) { s.heartbeatHistory = b.heartbeats(1); }},
        {"quiescent without binding", quiescent, [&](auto& s) { s.snapshotBinding = b.binding(); }},
        {"quiescent without checkpoint", quiescent, [](auto& s) { s.auditCheckpoint = AuditCheckpoint{}; }},
        {"quiescent without segment reference", quiescent, [](auto& s) { s.auditSegmentReference = AuditSegmentReference{}; }},
        {"quiescent without lease", quiescent, [](auto& s) { s.lease = LeaseReceiptEvidence{1, 2}; }},
        {"quiescent without expiry", quiescent, [&](auto& s) { s.expiryEvidence = StateBuilder::expired(b.preSnapshot()).expiryEvidence; }},
        {"pre-snapshot without snapshot hash", pre, [&](auto& s) { s.epoch.snapshotHash = b.snapshotHash(); }},
        {"pre-snapshot has a heartbeat cursor", pre, [](auto& s) { s.heartbeat.reset(); }},
        {"pre-snapshot without checkpoint", pre, [&](auto& s) { s.auditCheckpoint = b.checkpoint({}, 0); }},
        {"pre-snapshot lease ordered", pre, [](auto& s) { s.lease->deadlineMilliseconds = s.lease->receiptMilliseconds; s.beginLease = s.lease; s.replayLedger[0].terminalReceipt->lease = *s.lease; }},
        {"pre-snapshot session hash digest", pre, [](auto& s) { *s.epoch.sessionHash = "x"; }},
        {"pre-snapshot heartbeat 1", pre, [](auto& s) { s.heartbeat = HeartbeatCursor{1, digestOf("h")}; }},
        {"pre-snapshot request hash without heartbeat", pre, [](auto& s) { s.heartbeat->requestHash = digestOf("h"); }},
        {"pre-snapshot lease equals begin lease", pre, [](auto& s) { s.lease->deadlineMilliseconds += 1; }},
        {"pre-snapshot audit equals begin audit", pre, [](auto& s) { s.audit.sequence += 1; }},
        {"pre-snapshot has one ledger entry", pre, [&](auto& s) { s.replayLedger.push_back(rejected("second")); }},
        {"bound state has a checkpoint", b.snapshotBound(1), [](auto& s) { s.auditCheckpoint.reset(); }},
        {"bound state without history", b.snapshotBound(1), [&](auto& s) { s.heartbeatHistory = b.heartbeats(1); }},
        {"bound state without segment reference", b.snapshotBound(1), [](auto& s) { s.auditSegmentReference = s.auditCheckpoint->partialSegment; }},
        {"bound snapshot hash digest", b.snapshotBound(0), [](auto& s) { s.epoch.snapshotHash = "x"; }},
        {"bound heartbeat request hash", b.snapshotBound(1), [](auto& s) { s.heartbeat->requestHash.reset(); }},
        {"binding consumes the receipt's sequence", b.snapshotBound(0), [](auto& s) { s.snapshotBinding->consumedTransitionSequence = 3; }},
        {"binding terminal hash recomputes", b.snapshotBound(0), [](auto& s) { s.snapshotBinding->terminalAudit.hash = digestOf("x"); s.audit = s.snapshotBinding->terminalAudit; }},
        {"binding heartbeat sequence 1 (topology)", b.snapshotBound(1), [](auto& s) { s.snapshotBinding->heartbeatSequence = 1; }},
        {"binding evidence count in range", b.snapshotBound(0), [](auto& s) { s.snapshotBinding->evidenceReference.payloadByteCount = 65537; }},
        {"binding evidence count not 0", b.snapshotBound(0), [](auto& s) { s.snapshotBinding->evidenceReference.payloadByteCount = 0; }},
        {"binding evidence schema", b.snapshotBound(0), [](auto& s) { s.snapshotBinding->evidenceReference.schema += "x"; }},
        {"binding evidence identifier derives", b.snapshotBound(0), [](auto& s) { s.snapshotBinding->evidenceReference.evidenceID = digestOf("x"); }},
        {"binding session matches receipt", b.snapshotBound(0), [](auto& s) { s.snapshotBinding->sessionID = "session-2"; }},
        {"binding snapshot matches epoch", b.snapshotBound(0), [](auto& s) { s.epoch.snapshotHash = digestOf("other"); }},
        {"checkpoint scope hash", b.snapshotBound(0), [](auto& s) { s.auditCheckpoint->scopeHash = digestOf("x"); }},
        {"summary terminal sequence +63", b.snapshotBound(64), [](auto& s) { s.auditCheckpoint->latestSealedSummary->terminalAudit.sequence -= 1; s.audit.sequence -= 1; }},
        {"summary count 64", b.snapshotBound(64), [](auto& s) { s.auditCheckpoint->latestSealedSummary->recordCount = 63; }},
        {"summary head recomputes", b.snapshotBound(64), [](auto& s) { s.auditCheckpoint->latestSealedSummary->summaryHead = digestOf("x"); }},
        {"summary prior head on segment 1", b.snapshotBound(128), [](auto& s) { s.auditCheckpoint->latestSealedSummary->priorSummaryHead.reset(); }},
        {"summary for heartbeat 64, no partial", b.snapshotBound(64), [&](auto& s) { s.auditCheckpoint->partialSegment = b.reference(b.heartbeats(64), 64); }},
        {"summary missing at heartbeat 64", b.snapshotBound(64), [](auto& s) { s.auditCheckpoint->latestSealedSummary.reset(); }},
        {"summary absent below 64", b.snapshotBound(63), [&](auto& s) { s.auditCheckpoint->latestSealedSummary = b.summary(b.heartbeats(64), 0); }},
        {"partial entry hash recomputes", b.snapshotBound(5), [](auto& s) { s.auditCheckpoint->partialSegment->entryHash = digestOf("x"); }},
        {"partial position", b.snapshotBound(65), [](auto& s) { s.auditCheckpoint->partialSegment->entryIndex = 1; s.auditCheckpoint->partialSegment->recordCount = 2; }},
        {"partial terminal is the current head", b.snapshotBound(5), [](auto& s) { s.audit.hash = digestOf("x"); }},
        {"first partial continues the binding", b.snapshotBound(1), [](auto& s) { s.auditCheckpoint->partialSegment->priorAudit.hash = digestOf("x"); }},
        {"first record of segment 1 continues the summary", b.snapshotBound(65), [](auto& s) { s.auditCheckpoint->partialSegment->priorAudit.sequence += 1; }},
        {"heartbeat lease follows the begin lease", b.snapshotBound(3), [](auto& s) { s.beginLease->receiptMilliseconds = s.lease->receiptMilliseconds; s.replayLedger[0].terminalReceipt->lease = *s.beginLease; }},
        {"ledger holds at most 64", quiescent, [&](auto& s) { for (int i = 0; i < 65; ++i) s.replayLedger.push_back(rejected(std::to_string(i).c_str())); }},
        {"ledger keys unique", quiescent, [&](auto& s) { s.replayLedger = {rejected("a"), rejected("a")}; }},
        {"completed entry has a receipt", quiescent, [&](auto& s) { s.replayLedger = {rejected("a")}; s.replayLedger[0].disposition = ReplayDisposition::terminalCompleted; }},
        {"rejected entry has no receipt", quiescent, [&](auto& s) { s.replayLedger = {rejected("a")}; s.replayLedger[0].terminalReceipt = b.receipt(); }},
        {"receipt sequence at most 10^9", pre, [](auto& s) { s.replayLedger[0].terminalReceipt->nextTransitionSequence = 1'000'000'001; s.epoch.nextSequence = 1'000'000'001; }},
        {"receipt session is a token", pre, [](auto& s) { s.replayLedger[0].terminalReceipt->sessionID = "a b"; }},
        {"receipt session hashes to the epoch", pre, [](auto& s) { s.replayLedger[0].terminalReceipt->sessionID = "session-2"; }},
        {"receipt request matches the ledger", pre, [](auto& s) { s.replayLedger[0].requestHash = digestOf("other"); }},
        {"receipt audit is the begin audit", pre, [](auto& s) { s.replayLedger[0].terminalReceipt->finalAuditSequence = 2; }},
        {"sealed has a reason", quiescent, [](auto& s) { s.manualRecovery = {true, std::nullopt, true}; }},
        {"sealed asks for isolation", quiescent, [](auto& s) { s.manualRecovery = {true, ManualRecoveryReason::commitUncertain, false}; }},
        {"lease expired needs evidence", quiescent, [](auto& s) { s.manualRecovery = ManualRecoveryState::sealed(ManualRecoveryReason::leaseExpired, true); }},
        {"other seals have no evidence", StateBuilder::expired(b.snapshotBound(2)), [](auto& s) { s.manualRecovery.reason = ManualRecoveryReason::commitUncertain; }},
        {"clear has no reason", quiescent, [](auto& s) { s.manualRecovery.reason = ManualRecoveryReason::leaseExpired; }},
        {"clear asks no isolation", quiescent, [](auto& s) { s.manualRecovery.emergencyIsolationRequired = true; }},
        {"expiry observed at the deadline or later", StateBuilder::expired(b.snapshotBound(2)), [](auto& s) { s.expiryEvidence->observedMilliseconds -= 1; }},
        {"expiry lease is the lease", StateBuilder::expired(b.snapshotBound(2)), [](auto& s) { s.expiryEvidence->lease.receiptMilliseconds -= 1; }},
        {"expiry terminal is the audit", StateBuilder::expired(b.snapshotBound(2)), [](auto& s) { s.audit.hash = digestOf("x"); }},
        {"expiry hash recomputes", StateBuilder::expired(b.snapshotBound(2)), [](auto& s) { s.expiryEvidence->barrierHash = digestOf("x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // A base that is itself refused would make the case pass for the wrong reason, so the test
        // stops here.
        ASSERT_TRUE(accepted(c.base));
        // The case is const, so the mutation works on a copy.
        PersistentHelperState mutated = c.base;
        c.mutate(mutated);
        EXPECT_EQ(StateEnvelope::validate(mutated).error(), StoreFailure::malformedState);
    }
}

TEST(StateValidation, BoundaryValuesOfTheRules) {
    const StateBuilder b;
    PersistentHelperState pre = b.preSnapshot();
    // 10^9 is the largest sequence a receipt may carry, and the table above refuses one more.
    // Before a snapshot the epoch must stand at the same number, so both are set.
    pre.replayLedger[0].terminalReceipt->nextTransitionSequence = 1'000'000'000;
    pre.epoch.nextSequence = 1'000'000'000;
    EXPECT_TRUE(accepted(pre));

    PersistentHelperState bound = b.snapshotBound(0);
    // 65536 bytes is the largest payload accepted; 65537 is among the refused cases.
    bound.snapshotBinding->evidenceReference.payloadByteCount = 65536;
    // The binding's hash covers the evidence reference, so the new byte count needs a new hash.
    // The 2 is the transition sequence of the receipt that the binding consumes, and the 0 its
    // heartbeat sequence.
    bound.snapshotBinding->terminalAudit.hash = HelperSnapshotBindingAudit::hash(
        bound.snapshotBinding->priorAudit.hash, bound.snapshotBinding->requestHash, bound.snapshotBinding->snapshotHash,
        bound.snapshotBinding->evidenceReference, 2, 0, *bound.epoch.sessionHash, *bound.epoch.policyHash,
        bound.epoch.helperEpochHash, *bound.epoch.barrierHash);
    // With no heartbeat and no expiry the current head must equal the binding's terminal audit, so
    // the new hash has to be copied here too.
    bound.audit = bound.snapshotBinding->terminalAudit;
    EXPECT_TRUE(accepted(bound));

    // The receipt's sequence one short of the largest value cannot be bound.
    PersistentHelperState exhausted = b.snapshotBound(0);
    // A bound state needs the epoch one past the receipt. Here that sum would wrap to 0, so the
    // receipt is refused before one is added.
    exhausted.replayLedger[0].terminalReceipt->nextTransitionSequence = last;
    EXPECT_FALSE(accepted(exhausted));
}

TEST(StateValidation, BootstrapVerdictOfAnExistingState) {
    const StateBuilder b;
    PersistentHelperState withLedger = canonicalQuiescentState();
    // One rejected entry keeps the state valid and quiescent but no longer equal to the canonical
    // one, which is enough for a seal.
    withLedger.replayLedger.push_back({digestOf("a"), digestOf("a"), ReplayDisposition::terminalRejected, std::nullopt});
    PersistentHelperState sealedNoReason = canonicalQuiescentState();
    // Validation refuses this state and the next one, so they show what the verdict makes of
    // recovery fields that contradict each other.
    sealedNoReason.manualRecovery = {true, std::nullopt, true};
    PersistentHelperState clearExpired = canonicalQuiescentState();
    clearExpired.manualRecovery.reason = ManualRecoveryReason::leaseExpired;
    struct Case {
        PersistentHelperState existing;
        std::optional<ManualRecoveryReason> sealedWith;  // none: already initialized
    };
    // Among the sealed cases, a valid state without a seal gives restartUncertain, whether
    // quiescent with a ledger entry or bound at heartbeat 3. An existing seal keeps its reason, a
    // seal without one becomes persistenceFailure, and leaseExpired survives even where no seal is
    // required.
    const Case cases[] = {
        {canonicalQuiescentState(), std::nullopt},
        {withLedger, ManualRecoveryReason::restartUncertain},
        {b.snapshotBound(3), ManualRecoveryReason::restartUncertain},
        {StateBuilder::expired(b.snapshotBound(3)), ManualRecoveryReason::leaseExpired},
        {sealedNoReason, ManualRecoveryReason::persistenceFailure},
        {clearExpired, ManualRecoveryReason::leaseExpired},
    };
    for (const auto& c : cases) {
        const auto verdict = bootstrapVerdict(c.existing);
        if (!c.sealedWith) {
            // The verdict must carry the stored state itself.
            EXPECT_EQ(verdict, PersistentStateBootstrapResult::alreadyInitialized(c.existing));
        } else {
            // Comparing the whole verdict also checks that emergency isolation is asked for, not
            // just that the reason fits.
            EXPECT_EQ(verdict, PersistentStateBootstrapResult::sealed(ManualRecoveryState::sealed(*c.sealedWith, true)));
        }
    }
}

}  // namespace
}  // namespace vesk
