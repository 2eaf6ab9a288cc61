/*
 * Exercises the replay ledger's recording rule, the ready-made helper states and the audit hashes.
 * Requests go through ReplayLedger::recording against states built here or by StateBuilder, and
 * each result is compared with the expected new state, stored disposition or seal. The hash tests
 * rebuild the expected digest from its parts, so a changed domain text, field order or number
 * format shows up as a mismatch.
 */
#include "helper/state/PersistentHelperState.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "VeskCore/foundations/LengthFraming.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "helper/state/testing/StateBuilder.hpp"

namespace vesk {
namespace {

using testing::digestOf;

// Well-formed digests that the ledger accepts. The malformed rows below are made from them by
// cutting a digit, adding one or putting an upper-case letter in first place.
const std::string keyA = digestOf("key-a");
const std::string requestA = digestOf("request-a");

// Entry i holds the digests of "key-i" and "request-i", so a test can repeat a stored request,
// such as number 3, by computing the same two digests.
PersistentHelperState quiescentWithLedger(std::size_t entries) {
    PersistentHelperState state = canonicalQuiescentState();
    for (std::size_t i = 0; i < entries; ++i)
        state.replayLedger.push_back({digestOf("key-" + std::to_string(i)), digestOf("request-" + std::to_string(i)),
                                      ReplayDisposition::terminalRejected, std::nullopt});
    // Sequences start at 1, so 64 answered requests leave 65 as the next one. A request carrying
    // 65 then has the right sequence, and only the ledger's size can refuse it.
    state.epoch.nextSequence = entries + 1;
    return state;
}

// Every seal that recording returns asks for emergency isolation, so the rows differ only in the
// reason.
ManualRecoveryState isolated(ManualRecoveryReason reason) { return ManualRecoveryState::sealed(reason, true); }

TEST(ReplayLedger, RecordsRepeatsOrSealsEachRequestOnce) {
    const auto maxSequence = std::numeric_limits<std::uint64_t>::max();
    PersistentHelperState atLast = canonicalQuiescentState();
    // The largest value has no successor, so a request carrying it is sealed even though it
    // matches the expected sequence. One below it is still accepted and leaves the maximum as the
    // next sequence.
    atLast.epoch.nextSequence = maxSequence;
    PersistentHelperState oneBelowLast = canonicalQuiescentState();
    oneBelowLast.epoch.nextSequence = maxSequence - 1;
    const PersistentHelperState full = quiescentWithLedger(64);
    PersistentHelperState rejectedOnce = quiescentWithLedger(0);
    // The stored disposition differs from the terminalRejected that the loop passes in, so the
    // repeat row proves that the answer comes from the ledger and not from the argument.
    rejectedOnce.replayLedger.push_back({keyA, requestA, ReplayDisposition::terminalCompleted, std::nullopt});
    // The reused-key row carries this same 5, which leaves the differing request hash as the only
    // cause of its mismatch.
    rejectedOnce.epoch.nextSequence = 5;

    struct Case {
        const char* name;
        std::uint64_t sequence;
        std::string key;
        std::string request;
        PersistentHelperState state;
        std::variant<std::monostate, ReplayDisposition, ManualRecoveryState> expected;  // monostate: accepted
    };
    // Several rows fix the order of the checks. A repeat is answered even with sequence 99 where 5
    // is due, and a known key is looked up before capacity counts: in the full ledger key-3 gives
    // its stored answer or replayMismatch, not replayCapacity.
    const Case cases[] = {
        {"new request", 1, keyA, requestA, canonicalQuiescentState(), std::monostate{}},
        {"key of 63 digits", 1, keyA.substr(1), requestA, canonicalQuiescentState(), isolated(ManualRecoveryReason::replayMismatch)},
        {"key of 65 digits", 1, keyA + "0", requestA, canonicalQuiescentState(), isolated(ManualRecoveryReason::replayMismatch)},
        {"upper-case key", 1, "A" + keyA.substr(1), requestA, canonicalQuiescentState(), isolated(ManualRecoveryReason::replayMismatch)},
        {"upper-case request", 1, keyA, "A" + requestA.substr(1), canonicalQuiescentState(), isolated(ManualRecoveryReason::replayMismatch)},
        {"wrong sequence", 2, keyA, requestA, canonicalQuiescentState(), isolated(ManualRecoveryReason::replayMismatch)},
        {"repeat before the sequence is looked at", 99, keyA, requestA, rejectedOnce, ReplayDisposition::terminalCompleted},
        {"key reused for another request", 5, keyA, digestOf("other"), rejectedOnce, isolated(ManualRecoveryReason::replayMismatch)},
        {"last sequence", maxSequence, keyA, requestA, atLast, isolated(ManualRecoveryReason::sequenceExhausted)},
        {"one below the last sequence", maxSequence - 1, keyA, requestA, oneBelowLast, std::monostate{}},
        {"65th distinct request", 65, keyA, requestA, full, isolated(ManualRecoveryReason::replayCapacity)},
        {"repeat in a full ledger", 1, digestOf("key-3"), digestOf("request-3"), full, ReplayDisposition::terminalRejected},
        {"mismatch in a full ledger", 65, digestOf("key-3"), requestA, full, isolated(ManualRecoveryReason::replayMismatch)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplayLedgerResult result =
            ReplayLedger::recording(c.sequence, c.key, c.request, ReplayDisposition::terminalRejected, c.state);
        if (const auto* disposition = std::get_if<ReplayDisposition>(&c.expected)) {
            // The ASSERT guards the dereference below it. When it fails it leaves the whole test,
            // so later rows do not run.
            ASSERT_NE(result.duplicate(), nullptr);
            EXPECT_EQ(*result.duplicate(), *disposition);
        } else if (const auto* seal = std::get_if<ManualRecoveryState>(&c.expected)) {
            ASSERT_NE(result.sealed(), nullptr);
            EXPECT_EQ(*result.sealed(), *seal);
        } else {
            ASSERT_NE(result.accepted(), nullptr);
            EXPECT_EQ(result.accepted()->epoch.nextSequence, c.sequence + 1);
            EXPECT_EQ(result.accepted()->replayLedger.back(),
                      (ReplayLedgerEntry{c.key, c.request, ReplayDisposition::terminalRejected, std::nullopt}));
        }
    }
}

TEST(ReplayLedger, AcceptedRecordingDropsTheCheckpointAndKeepsTheRest) {
    PersistentHelperState state = testing::StateBuilder().snapshotBound(5);
    // Setting the reference as well shows that recording clears only the checkpoint and leaves
    // this separate copy in place.
    state.auditSegmentReference = state.auditCheckpoint->partialSegment;
    state.epoch.nextSequence = 3;
    const auto result = ReplayLedger::recording(3, keyA, requestA, ReplayDisposition::terminalCompleted, state);
    ASSERT_NE(result.accepted(), nullptr);
    // Starting from the input and applying just the three expected changes makes the comparison
    // cover every member, including the two that the state file does not store.
    PersistentHelperState expected = state;
    expected.replayLedger.push_back({keyA, requestA, ReplayDisposition::terminalCompleted, std::nullopt});
    expected.epoch.nextSequence = 4;
    expected.auditCheckpoint.reset();
    EXPECT_EQ(*result.accepted(), expected);
}

TEST(PersistentHelperState, CanonicalQuiescentStateAndConvenienceConstructor) {
    const PersistentHelperState& canonical = canonicalQuiescentState();
    EXPECT_EQ(canonical.phase, PersistentHelperPhase::quiescent);
    EXPECT_EQ(canonical.epoch.helperEpochHash,
              StableHash::hashString("vesk.helper.bootstrap.quiescent.v1.helper-epoch"));
    EXPECT_EQ(canonical.epoch.nextSequence, 1u);
    EXPECT_EQ(canonical.audit, (AuditChainHead{0, StableHash::hashString("vesk.helper.bootstrap.quiescent.v1.audit")}));
    EXPECT_EQ(canonical.manualRecovery, ManualRecoveryState::clear());
    // Equal addresses, not just equal values, show that the state is built once and shared.
    EXPECT_EQ(&canonical, &canonicalQuiescentState());

    EpochBinding active = canonical.epoch;
    // A session hash alone selects snapshotBound; make does not ask for the policy or snapshot
    // hash.
    active.sessionHash = digestOf("session");
    EXPECT_EQ(PersistentHelperState::make(active, {}, std::nullopt, canonical.audit, {}).phase,
              PersistentHelperPhase::snapshotBound);
    EXPECT_EQ(PersistentHelperState::make(canonical.epoch, {}, std::nullopt, canonical.audit, {}).phase,
              PersistentHelperPhase::quiescent);

    const auto seal = ManualRecoveryState::sealed(ManualRecoveryReason::timeOverflow, false);
    EXPECT_TRUE(seal.required);
    EXPECT_EQ(rawValue(*seal.reason), "time_overflow");
    EXPECT_FALSE(seal.emergencyIsolationRequired);
    EXPECT_FALSE(ManualRecoveryState::clear().reason.has_value());
}

TEST(AuditHashes, FrameEveryFieldAfterTheDomainText) {
    const SnapshotEvidenceReference reference{"s", "i", "h", "p", -3};
    struct Case {
        std::string actual;
        LengthFraming expected;
    };
    // The numbers within a row are distinct, so swapping two of them changes the digest. The
    // largest unsigned value and the negative one check that decimal text keeps the full range and
    // the sign.
    const Case cases[] = {
        {HelperHeartbeatAudit::hash("", "r", 7, 8, 9),
         LengthFraming().raw("vesk.helper.heartbeat.v2").field("").field("r").field("7").field("8").field("9")},
        {HelperLeaseExpiryAudit::hash("p", 1, 2, 3, 4, "s", "o", "e", "b"),
         LengthFraming().raw("vesk.helper.lease.expired.v1").field("p").field("1").field("2").field("3").field("4")
             .field("s").field("o").field("e").field("b")},
        {HelperSnapshotBindingAudit::hash("p", "r", "n", reference, 0, 18446744073709551615u, "s", "o", "e", "b"),
         LengthFraming().raw("vesk.helper.snapshot.binding.v2").field("p").field("r").field("n").field("s").field("i")
             .field("h").field("p").field("-3").field("0").field("18446744073709551615").field("s").field("o")
             .field("e").field("b")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected.sha256Hex());
    // The scope hash is not length-framed: its text is the domain text followed by one bar for
    // each of the five arguments.
    EXPECT_EQ(AuditSegmentReference::auditScopeHash("", "", "", "", ""),
              StableHash::hashString("vesk.helper.audit-segment-scope.v1|||||"));
}

}  // namespace
}  // namespace vesk
