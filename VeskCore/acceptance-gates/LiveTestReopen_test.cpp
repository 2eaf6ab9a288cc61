/*
 * Checks live-test reopen packets, and the bundles that wrap them, by building each from an
 * in-memory observed state and comparing the derived go/no-go kind and the exact, ordered issue
 * list. Packets come from the builder through packetOn, or from the member-wise constructor
 * through constructed; bundles come through bundleOn. The tamper tests copy a sound object, make
 * one change and verify again, so each expected list separates what the seal catches from what the
 * changed condition adds. The fixtures share no mutable state, so the tests do not depend on their
 * order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/acceptance-gates/LiveTestReopenBundle.hpp"
#include "VeskCore/acceptance-gates/LiveTestReopenPacket.hpp"
#include "VeskCore/acceptance-gates/testing/AcceptanceGateFixtures.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

using Kind = TransitionDecisionKind;
using Issue = LiveTestReopenPacketIssue;
using BundleIssue = LiveTestReopenBundleIssue;
using Approval = LiveTestApprovalState;

// The controller continues on a quiet observation.
ObservedStateVector quietState() {
    // The baseline for the other observations: tests copy it and add one condition, so a different
    // outcome can be put down to that condition.
    ObservedStateVector observed;
    observed.recursiveAnchorProofComplete = true;
    observed.sharingDevicesEmpty = true;
    return observed;
}

// Two accounted VPN anchors with recreation risk: the controller asks for a reviewed exception.
ObservedStateVector recreationRiskState() {
    // Each anchor name turns up as a residual identifier in the decision, so releasing this state
    // takes two exceptions, one for "amn" and one for "wg-policy".
    ObservedStateVector observed = quietState();
    observed.accountedExternalAnchors = {"amn", "wg-policy"};
    return observed;
}

// Covers an accounted anchor of the given name, since the kind matches and role, rationale and
// evidence are all non-empty. The initialiser is positional and four of the five fields are
// strings, so reordering the struct's fields could still compile here while filling the wrong
// ones.
ReviewedResidualException exceptionFor(std::string identifier) {
    return {std::move(identifier), ResidualStateKind::externalVPNAnchor, "security-reviewer", "owner VPN kept",
            "review-evidence-1"};
}

// Satisfies complete(): both flags set and a non-empty hash. The hash text itself is arbitrary.
FailClosedBarrierEvidence completeBarrier() { return {true, true, "barrier-evidence-1"}; }

// Holds the lease, barrier, control channel and recovery card at passing values, so the outcome
// depends on the arguments alone. The lease flag is passed as true whatever the observation says,
// so an expired lease in the state shows up only through the controller's decision, not as a lease
// issue.
LiveTestReopenPacket packetOn(const ObservedStateVector& observed, Approval approval,
                              std::vector<ReviewedResidualException> exceptions = {},
                              std::string downstream = "disabled") {
    return LiveTestReopenPacketBuilder::makePacket("reopen-1", observed, std::move(exceptions), true, completeBarrier(),
                                                   std::move(downstream), true, "/cards/recovery.md", approval)
        .value();
}

// A packet from the member-wise constructor, sealed afterwards.
LiveTestReopenPacket constructed(TransitionDecision decision, Approval approval, std::string observedStateHash,
                                 std::vector<ReviewedResidualException> exceptions = {}) {
    // The kind is derived inside this constructor, while packetHash is still empty, so the
    // derivation cannot depend on the seal. This route also allows decisions and observed-state
    // hashes that packetOn, which computes both, would not give.
    LiveTestReopenPacket packet({
        .schemaVersion = "vesk.live-test-reopen.v1",
        .packetID = "reopen-2",
        .decision = std::move(decision),
        .observedStateHash = std::move(observedStateHash),
        .reviewedExceptions = std::move(exceptions),
        .helperLeaseValid = true,
        .failClosedBarrierEvidence = completeBarrier(),
        .internetSharingDownstreamState = "disabled_or_blocked",
        .operatorControlChannelSeparated = true,
        .recoveryCardPath = "/cards/recovery.md",
        .approvalState = approval,
        .packetHash = "",
    });
    // Must come after every other field is set, because the hash covers them and the stored kind.
    // It leaves out packetHash itself, so assigning the result does not invalidate it. Without
    // this step each verification would begin with packetHashInvalid.
    packet.packetHash = packet.recomputedPacketHash().value();
    return packet;
}

std::vector<Issue> issuesOf(const LiveTestReopenPacket& packet) { return LiveTestReopenPacketVerifier::verify(packet).issues; }

// ---- Packet ----

TEST(LiveTestReopenPacket, ApprovedPacketOverAQuietStateContinues) {
    const ObservedStateVector observed = quietState();
    const LiveTestReopenPacket packet = packetOn(observed, Approval::ownerApproved);
    // The decision and the state hash are computed again here from the same observation, showing
    // that the builder stores both unaltered.
    EXPECT_EQ(packet.decision, SessionStateDivezerava::decide(SessionTransitionKind::liveTestReopen, observed));
    EXPECT_EQ(packet.observedStateHash, StableHash::hash(observed).value());
    EXPECT_EQ(packet.schemaVersion, LiveTestReopenSchema::packetVersion);
    EXPECT_EQ(packet.goNoGo(), Kind::continue_);
    const auto verification = LiveTestReopenPacketVerifier::verify(packet);
    EXPECT_TRUE(verification.issues.empty());
    EXPECT_TRUE(verification.packetHashValid);
    EXPECT_TRUE(verification.validForReview);
    EXPECT_EQ(verification.schemaVersion, LiveTestReopenSchema::packetVerificationVersion);
}

// Crosses the two reasons to refuse. The expired state gives failClosed once approved, yet without
// approval the same state gives rejectBeforeMutation, so a missing approval decides before the
// controller's decision is looked at.
TEST(LiveTestReopenPacket, ApprovalComesFirstThenTheDecision) {
    ObservedStateVector expired = quietState();
    expired.helperLeaseExpired = true;
    for (Approval approval : {Approval::notRequested, Approval::rejected}) {
        EXPECT_EQ(packetOn(expired, approval).goNoGo(), Kind::rejectBeforeMutation);
        EXPECT_EQ(packetOn(quietState(), approval).goNoGo(), Kind::rejectBeforeMutation);
    }
    const LiveTestReopenPacket failClosed = packetOn(expired, Approval::ownerApproved);
    EXPECT_EQ(failClosed.goNoGo(), Kind::failClosed);
    const auto verification = LiveTestReopenPacketVerifier::verify(failClosed);
    // Only the decision is blamed: packetOn passed a valid lease, so helperLeaseInvalid stays out
    // although the observation says the lease expired. The bundle builder behaves differently, as
    // its table below shows.
    EXPECT_EQ(verification.issues, std::vector<Issue>{Issue::divezeravaDecisionBlocksReopen});
    EXPECT_FALSE(verification.validForReview);

    // Waiting only for the owner is still fit for review.
    const auto waiting = LiveTestReopenPacketVerifier::verify(packetOn(quietState(), Approval::notRequested));
    EXPECT_EQ(waiting.issues, std::vector<Issue>{Issue::missingOwnerApproval});
    EXPECT_TRUE(waiting.packetHashValid);
    // Fit for review and go are separate answers: this packet may be reviewed while its kind still
    // refuses the reopen.
    EXPECT_TRUE(waiting.validForReview);
    EXPECT_EQ(waiting.goNoGo, Kind::rejectBeforeMutation);
}

TEST(LiveTestReopenPacket, ReviewedExceptionsReleaseARecreationRiskDecision) {
    const ObservedStateVector observed = recreationRiskState();
    // The release path hangs on this action text. If the controller asked for something else, the
    // cases below would no longer exercise exceptions, so the test stops here.
    ASSERT_EQ(SessionStateDivezerava::decide(SessionTransitionKind::liveTestReopen, observed).requiredOperatorAction,
              "review_recreation_risk_exception");

    const LiveTestReopenPacket covered =
        packetOn(observed, Approval::ownerApproved, {exceptionFor("amn"), exceptionFor("wg-policy")});
    EXPECT_EQ(covered.goNoGo(), Kind::continue_);
    EXPECT_TRUE(issuesOf(covered).empty());

    // Coverage is needed for each residual at risk: "amn" has an exception and "wg-policy" has
    // none, so the packet stays refused. The resulting issue is one of the two that leave a packet
    // fit for review.
    const LiveTestReopenPacket halfCovered = packetOn(observed, Approval::ownerApproved, {exceptionFor("amn")});
    EXPECT_EQ(halfCovered.goNoGo(), Kind::rejectBeforeMutation);
    EXPECT_EQ(issuesOf(halfCovered), std::vector<Issue>{Issue::reviewedRecreationExceptionRequired});
    EXPECT_TRUE(LiveTestReopenPacketVerifier::verify(halfCovered).validForReview);

    // A released decision still meets the remaining conditions.
    const LiveTestReopenPacket releasedButRunning = packetOn(
        observed, Approval::ownerApproved, {exceptionFor("amn"), exceptionFor("wg-policy")}, "running");
    EXPECT_EQ(releasedButRunning.goNoGo(), Kind::rejectBeforeMutation);
    // The exception issue is listed although both residuals are covered, because the downstream
    // text still keeps the packet from going. A reader of the issue list therefore cannot take
    // this entry alone as proof that an exception is missing.
    EXPECT_EQ(issuesOf(releasedButRunning),
              (std::vector<Issue>{Issue::reviewedRecreationExceptionRequired, Issue::downstreamStateInconsistent}));
}

// Each case alters only the "amn" exception and leaves "wg-policy" covered, so a false result can
// come only from the altered field. Identifiers are compared with case, so "AMN" does not cover
// "amn", while evidence only has to be non-empty, so "x" is enough.
TEST(LiveTestReopenPacket, WhatAnExceptionMustHoldToCoverAResidual) {
    struct Case {
        const char* name;
        std::function<void(ReviewedResidualException&)> change;
        bool covers;
    };
    const Case cases[] = {
        {"as reviewed", [](auto&) {}, true},
        {"any evidence text", [](auto& e) { e.evidenceHash = "x"; }, true},
        {"other kind", [](auto& e) { e.residualKind = ResidualStateKind::unattributedAnchor; }, false},
        {"other identifier", [](auto& e) { e.residualIdentifier = "AMN"; }, false},
        {"no rationale", [](auto& e) { e.rationale = ""; }, false},
        {"no reviewer", [](auto& e) { e.reviewerRole = ""; }, false},
        {"no evidence", [](auto& e) { e.evidenceHash = ""; }, false},
    };
    const TransitionDecision decision =
        SessionStateDivezerava::decide(SessionTransitionKind::liveTestReopen, recreationRiskState());
    for (const Case& c : cases) {
        ReviewedResidualException amn = exceptionFor("amn");
        c.change(amn);
        EXPECT_EQ(LiveTestReopenPacketRules::residualExceptionsSatisfyRecreationRisk(
                      decision, {amn, exceptionFor("wg-policy")}),
                  c.covers)
            << c.name;
    }
    // With no residual at recreation risk there is nothing to cover, so an empty exception list
    // satisfies the rule.
    EXPECT_TRUE(LiveTestReopenPacketRules::residualExceptionsSatisfyRecreationRisk(
        SessionStateDivezerava::decide(SessionTransitionKind::liveTestReopen, quietState()), {}));
}

TEST(LiveTestReopenPacket, UnknownStateIsNeverReleased) {
    ObservedStateVector observed = recreationRiskState();
    // One unattributed anchor changes the required action from the exception review to
    // review_unknown_state, even though the two recreation risks are still present.
    observed.unattributedAnchors = {"mystery"};
    // All three residuals get an exception with matching identifier and kind, "mystery" included,
    // so the refusal cannot be blamed on missing coverage. It comes from the decision's action,
    // which exceptions do not release.
    const LiveTestReopenPacket packet = packetOn(
        observed, Approval::ownerApproved,
        {exceptionFor("amn"), exceptionFor("wg-policy"),
         {"mystery", ResidualStateKind::unattributedAnchor, "security-reviewer", "seen", "evidence"}});
    EXPECT_EQ(packet.decision.requiredOperatorAction, "review_unknown_state");
    EXPECT_EQ(packet.goNoGo(), Kind::rejectBeforeMutation);
    EXPECT_EQ(issuesOf(packet), std::vector<Issue>{Issue::divezeravaDecisionBlocksReopen});
}

TEST(LiveTestReopenPacket, DownstreamStateMustBeAnAcceptedTextExactly) {
    for (std::string state : {"disabled", "disabled_or_absent", "blocked", "disabled_or_blocked"})
        EXPECT_EQ(packetOn(quietState(), Approval::ownerApproved, {}, state).goNoGo(), Kind::continue_) << state;
    // One near miss for each way of being inexact: an unlisted word, different case, a trailing
    // space and an empty text. The text is neither trimmed nor case-folded before comparison.
    for (std::string state : {"running", "Disabled", "blocked ", ""}) {
        const LiveTestReopenPacket packet = packetOn(quietState(), Approval::ownerApproved, {}, state);
        EXPECT_EQ(packet.goNoGo(), Kind::rejectBeforeMutation) << state;
        EXPECT_EQ(issuesOf(packet), std::vector<Issue>{Issue::downstreamStateInconsistent}) << state;
    }
}

TEST(LiveTestReopenPacket, ConstructedPacketsDeriveTheirKindAndRaiseNoIssueForUnnamedConditions) {
    // A continuing decision that still lists an uncovered residual at risk.
    TransitionDecision decision = SessionStateDivezerava::decide(SessionTransitionKind::liveTestReopen, quietState());
    // Puts the risky residuals into a decision that otherwise continues, which separates the
    // residual check from the decision's kind.
    decision.residuals =
        SessionStateDivezerava::decide(SessionTransitionKind::liveTestReopen, recreationRiskState()).residuals;
    const LiveTestReopenPacket atRisk = constructed(decision, Approval::ownerApproved, "observed-1");
    EXPECT_EQ(atRisk.goNoGo(), Kind::rejectBeforeMutation);
    // The residual check applies even to a continuing decision and refuses it, but no issue
    // reports this. An empty issue list, and even validForReview, therefore does not mean go;
    // callers must read goNoGo() as well.
    EXPECT_TRUE(issuesOf(atRisk).empty());
    EXPECT_TRUE(LiveTestReopenPacketVerifier::verify(atRisk).validForReview);

    // An empty observed-state hash also refuses without an issue. It takes the member-wise route,
    // because packetOn stores the hash computed from the observation.
    const LiveTestReopenPacket noObservedHash = constructed(
        SessionStateDivezerava::decide(SessionTransitionKind::liveTestReopen, quietState()), Approval::ownerApproved, "");
    EXPECT_EQ(noObservedHash.goNoGo(), Kind::rejectBeforeMutation);
    EXPECT_TRUE(issuesOf(noObservedHash).empty());
}

TEST(LiveTestReopenPacket, EveryFieldIsSealed) {
    const LiveTestReopenPacket sound =
        packetOn(recreationRiskState(), Approval::ownerApproved, {exceptionFor("amn"), exceptionFor("wg-policy")});
    struct Case {
        const char* name;
        std::function<void(LiveTestReopenPacket&)> change;
        std::vector<Issue> issues;
    };
    // The verifier reads the stored fields afresh, so a change gives packetHashInvalid first and
    // then the issue of the condition it breaks. Reordering the exceptions gives the hash issue
    // alone: the order is sealed, but coverage does not depend on it. A rejected approval is
    // reported as missingOwnerApproval, just as one never requested is.
    const Case cases[] = {
        {"exceptions reordered", [](auto& p) { std::swap(p.reviewedExceptions[0], p.reviewedExceptions[1]); },
         {Issue::packetHashInvalid}},
        {"packet id", [](auto& p) { p.packetID = "reopen-9"; }, {Issue::packetHashInvalid}},
        {"approval withdrawn", [](auto& p) { p.approvalState = Approval::rejected; },
         {Issue::packetHashInvalid, Issue::missingOwnerApproval}},
        {"lease", [](auto& p) { p.helperLeaseValid = false; }, {Issue::packetHashInvalid, Issue::helperLeaseInvalid}},
        {"barrier", [](auto& p) { p.failClosedBarrierEvidence.evidenceHash = ""; },
         {Issue::packetHashInvalid, Issue::failClosedBarrierEvidenceIncomplete}},
        {"control channel", [](auto& p) { p.operatorControlChannelSeparated = false; },
         {Issue::packetHashInvalid, Issue::operatorControlChannelNotSeparated}},
        {"recovery card", [](auto& p) { p.recoveryCardPath = ""; },
         {Issue::packetHashInvalid, Issue::recoveryCardPathMissing}},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one change from leaking into the next expected list.
        LiveTestReopenPacket changed = sound;
        c.change(changed);
        // After approval is withdrawn the kind still reads continue, so goNoGo() on a packet that
        // may have changed means nothing until verification has passed.
        EXPECT_EQ(changed.goNoGo(), Kind::continue_) << c.name;  // nothing is re-derived
        const auto verification = LiveTestReopenPacketVerifier::verify(changed);
        EXPECT_EQ(verification.issues, c.issues) << c.name;
        EXPECT_FALSE(verification.packetHashValid) << c.name;
        EXPECT_FALSE(verification.validForReview) << c.name;
    }
}

TEST(LiveTestReopenPacket, GoNoGoIsNeverReadFromADocument) {
    // Approval is left out so that the true kind is a refusal; a decoder that believed the
    // "continue" put in below would give a different packet.
    const LiveTestReopenPacket packet = packetOn(quietState(), Approval::notRequested);
    const std::string text = testing::jsonOf(packet);
    // Pins the key order and guards the edits below: if this text were absent, find would return
    // npos and replace would throw.
    ASSERT_NE(text.find(R"("goNoGo":"reject_before_mutation","packetHash":")"), std::string::npos);
    // Three ways a document can disagree: a false kind, a value of the wrong type, and no key at
    // all. The number would fail decoding if the key were read, so success shows that it is
    // ignored.
    for (const std::string& replacement : {std::string(R"("goNoGo":"continue",)"), std::string(R"("goNoGo":42,)"),
                                           std::string()}) {
        std::string altered = text;
        const std::string from = R"("goNoGo":"reject_before_mutation",)";
        altered.replace(altered.find(from), from.size(), replacement);
        const auto decoded = json::decode<LiveTestReopenPacket>(altered);
        ASSERT_TRUE(decoded) << replacement;
        // Packet equality includes the private kind as well as the stored fields, so this also
        // proves that the kind was derived again as a refusal.
        EXPECT_EQ(*decoded, packet);
        EXPECT_EQ(LiveTestReopenPacketVerifier::verify(*decoded), LiveTestReopenPacketVerifier::verify(packet));
    }
    std::string badApproval = text;
    // 13 is the length of "not_requested". The replacement "requested" is none of the enum's raw
    // texts, so decoding fails and names the field's path.
    badApproval.replace(badApproval.find("not_requested"), 13, "requested");
    const auto refused = json::decode<LiveTestReopenPacket>(badApproval);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().path, "approvalState");
    std::string noHash = text;
    // packetHash is the last key, so erasing from its comma to the end also removes the closing
    // brace. Putting the brace back keeps the JSON well formed, which leaves the missing key as
    // the reason for the refusal.
    noHash.erase(noHash.find(R"(,"packetHash")"));
    noHash += "}";
    EXPECT_FALSE(json::decode<LiveTestReopenPacket>(noHash));
}

// ---- Bundle ----

LiveTestReopenBundle bundleOn(const ObservedStateVector& observed, Approval approval,
                              std::string recoveryCardPath = "/cards/recovery.md") {
    // Takes no lease, barrier or downstream argument: the bundle builder works these out from the
    // observation. The exception list is empty, so a recreation-risk state stays uncovered here.
    return LiveTestReopenBundleBuilder::makeBundle("p18m-owned-routing-preview-reopen-bundle", observed, {},
                                                   std::move(recoveryCardPath), approval)
        .value();
}

TEST(LiveTestReopenBundle, BarrierHashDependsOnTheBundleIDAlone) {
    // A literal digest, not a recomputed one, so a change to what is hashed fails here even when
    // builder and verifier change together.
    EXPECT_EQ(LiveTestReopenBundleBuilder::barrierEvidenceHash("p18m-owned-routing-preview-reopen-bundle"),
              "a00291a1f78ee181bdb42dc4ab200e527253f5b5ab55271bd55a184c71ddbddc");
    const LiveTestReopenBundle bundle = bundleOn(quietState(), Approval::notRequested);
    EXPECT_EQ(bundle.packet.packetID, "p18m-owned-routing-preview-reopen-bundle.packet");
    EXPECT_EQ(bundle.packet.failClosedBarrierEvidence.evidenceHash,
              "a00291a1f78ee181bdb42dc4ab200e527253f5b5ab55271bd55a184c71ddbddc");
    EXPECT_NE(LiveTestReopenBundleBuilder::barrierEvidenceHash("other-bundle"),
              bundle.packet.failClosedBarrierEvidence.evidenceHash);
}

TEST(LiveTestReopenBundle, BuiltBundlesAndTheirSummaries) {
    ObservedStateVector expired = quietState();
    // Here the lease flag follows the observation, so one expired lease gives two packet issues:
    // the blocking decision and helperLeaseInvalid.
    expired.helperLeaseExpired = true;
    struct Case {
        const char* name;
        ObservedStateVector observed;
        Approval approval;
        Kind goNoGo;
        std::vector<Issue> packetIssues;
        std::vector<BundleIssue> bundleIssues;
        std::string summary;
    };
    ObservedStateVector sharing = quietState();
    // Running sharing breaks two conditions at once: the downstream text becomes "running", which
    // is not accepted, and the barrier evidence is no longer complete.
    sharing.internetSharingRunning = true;
    ObservedStateVector bridge = quietState();
    // A present bridge makes only the barrier evidence incomplete. The downstream text stays
    // "disabled_or_absent", so no downstream issue joins it.
    bridge.bridge100Present = true;
    // The summary lists the packet's issues, not the bundle's, joined by commas without spaces in
    // verifier order. With no issues it ends right after "issues=".
    const Case cases[] = {
        {"waiting for the owner", quietState(), Approval::notRequested, Kind::rejectBeforeMutation,
         {Issue::missingOwnerApproval}, {},
         "Live-test reopen bundle: reject_before_mutation; validForReview=true; issues=missing_owner_approval"},
        {"approved", quietState(), Approval::ownerApproved, Kind::continue_, {}, {},
         "Live-test reopen bundle: continue; validForReview=true; issues="},
        {"sharing running", sharing, Approval::ownerApproved, Kind::rejectBeforeMutation,
         {Issue::failClosedBarrierEvidenceIncomplete, Issue::downstreamStateInconsistent},
         {BundleIssue::packetNotValidForReview},
         "Live-test reopen bundle: reject_before_mutation; validForReview=false; "
         "issues=fail_closed_barrier_evidence_incomplete,downstream_state_inconsistent"},
        {"bridge present", bridge, Approval::ownerApproved, Kind::rejectBeforeMutation,
         {Issue::failClosedBarrierEvidenceIncomplete}, {BundleIssue::packetNotValidForReview},
         "Live-test reopen bundle: reject_before_mutation; validForReview=false; "
         "issues=fail_closed_barrier_evidence_incomplete"},
        {"lease expired", expired, Approval::ownerApproved, Kind::failClosed,
         {Issue::divezeravaDecisionBlocksReopen, Issue::helperLeaseInvalid}, {BundleIssue::packetNotValidForReview},
         "Live-test reopen bundle: fail_closed; validForReview=false; "
         "issues=divezerava_decision_blocks_reopen,helper_lease_invalid"},
    };
    for (const Case& c : cases) {
        const LiveTestReopenBundle bundle = bundleOn(c.observed, c.approval);
        EXPECT_EQ(bundle.schemaVersion, LiveTestReopenSchema::bundleVersion);
        EXPECT_EQ(bundle.packet.goNoGo(), c.goNoGo) << c.name;
        EXPECT_EQ(bundle.verification.issues, c.packetIssues) << c.name;
        EXPECT_EQ(bundle.humanSummary, c.summary) << c.name;
        EXPECT_EQ(bundle.packet.internetSharingDownstreamState,
                  c.observed.internetSharingRunning ? "running" : "disabled_or_absent");
        const auto verification = LiveTestReopenBundleVerifier::verify(bundle);
        EXPECT_EQ(verification.issues, c.bundleIssues) << c.name;
        // A bundle is fit for review exactly when it has no bundle issue. Packet issues count only
        // through packetNotValidForReview, which is why the case waiting for the owner passes with
        // one packet issue.
        EXPECT_EQ(verification.validForReview, c.bundleIssues.empty()) << c.name;
        EXPECT_EQ(verification.packetIssues, c.packetIssues) << c.name;
        EXPECT_EQ(verification.goNoGo, c.goNoGo) << c.name;
        // The hashes hold even for bundles unfit for review: an unmet condition is not a broken
        // seal.
        EXPECT_TRUE(verification.bundleHashValid && verification.observedStateHashValid &&
                    verification.packetHashValid)
            << c.name;
    }
}

TEST(LiveTestReopenBundle, EmptyRecoveryCardIsMissingButNotMismatched) {
    // The empty path goes into both the bundle and its packet. The two copies agree, so there is
    // no mismatch, but the packet reports the path missing, and that issue is not one a reviewable
    // packet may have.
    const LiveTestReopenBundle bundle = bundleOn(quietState(), Approval::ownerApproved, "");
    const auto verification = LiveTestReopenBundleVerifier::verify(bundle);
    EXPECT_EQ(verification.packetIssues, std::vector<Issue>{Issue::recoveryCardPathMissing});
    EXPECT_EQ(verification.issues, std::vector<BundleIssue>{BundleIssue::packetNotValidForReview});
}

TEST(LiveTestReopenBundle, TamperTable) {
    // An uncovered risk without approval gives exactly the two issues a reviewable packet may
    // have. The starting bundle is therefore valid, and its stored verification has two entries
    // for the swap case below.
    const LiveTestReopenBundle sound = bundleOn(recreationRiskState(), Approval::notRequested);
    ASSERT_TRUE(LiveTestReopenBundleVerifier::verify(sound).validForReview);
    struct Case {
        const char* name;
        std::function<void(LiveTestReopenBundle&)> change;
        std::vector<BundleIssue> issues;
    };
    // The bundle hash covers the summary, so even one added full stop breaks it. Changing the
    // observed state leaves the bundle's and the packet's stored hashes equal, so only the
    // recomputed one disagrees; replacing the bundle's stored hash breaks both comparisons.
    // Changing the packet's card also breaks the packet hash, so a fresh verification differs from
    // the stored one and the packet is no longer fit for review.
    const Case cases[] = {
        {"summary", [](auto& b) { b.humanSummary += "."; }, {BundleIssue::bundleHashInvalid}},
        {"observed state", [](auto& b) { b.observedState.natEnabled = true; },
         {BundleIssue::bundleHashInvalid, BundleIssue::observedStateHashMismatch}},
        {"observed state hash", [](auto& b) { b.observedStateHash = testing::digestOf('0'); },
         {BundleIssue::bundleHashInvalid, BundleIssue::observedStateHashMismatch,
          BundleIssue::packetObservedStateHashMismatch}},
        {"recovery card", [](auto& b) { b.recoveryCardPath = "/cards/other.md"; },
         {BundleIssue::bundleHashInvalid, BundleIssue::recoveryCardPathMismatch}},
        {"packet recovery card", [](auto& b) { b.packet.recoveryCardPath = "/cards/other.md"; },
         {BundleIssue::bundleHashInvalid, BundleIssue::packetVerificationMismatch,
          BundleIssue::recoveryCardPathMismatch, BundleIssue::packetNotValidForReview}},
        {"verification issues reordered, resealed",
         [](auto& b) {
             std::swap(b.verification.issues[0], b.verification.issues[1]);
             // Sealing again after the swap makes the bundle hash valid, so only the comparison
             // with a fresh packet verification can catch the change. That comparison is sensitive
             // to order, since the same two issues are present.
             b.bundleHash = b.recomputedBundleHash().value();
         },
         {BundleIssue::packetVerificationMismatch}},
    };
    for (const Case& c : cases) {
        LiveTestReopenBundle changed = sound;
        c.change(changed);
        const auto verification = LiveTestReopenBundleVerifier::verify(changed);
        EXPECT_EQ(verification.issues, c.issues) << c.name;
        EXPECT_FALSE(verification.validForReview) << c.name;
    }
    LiveTestReopenBundle summary = sound;
    summary.humanSummary = "";
    const auto verification = LiveTestReopenBundleVerifier::verify(summary);
    // The three hash flags are independent: clearing the summary breaks the outer seal and leaves
    // the state hash and the packet hash valid.
    EXPECT_FALSE(verification.bundleHashValid);
    EXPECT_TRUE(verification.observedStateHashValid);
    EXPECT_TRUE(verification.packetHashValid);

    LiveTestReopenBundle packetCard = sound;
    packetCard.packet.recoveryCardPath = "/cards/other.md";
    // packetIssues comes from verifying the packet again, not from the bundle's stored
    // verification, which was made before the change and has no hash issue.
    EXPECT_EQ(LiveTestReopenBundleVerifier::verify(packetCard).packetIssues.front(), Issue::packetHashInvalid);
}

TEST(LiveTestReopenBundle, BothEntryPointsGiveEqualBundles) {
    ObservedStateAdapterOutput output;
    output.observedState = recreationRiskState();
    // These values disagree with the observed state or have no counterpart in the other call.
    // Equal bundles show that the adapter overload uses only observedState: it computes the state
    // hash itself and takes nothing from the authorisation flag or the adapter hash.
    output.observedStateHash = "unrelated";
    output.liveMutationAuthorized = true;
    output.adapterHash = "also unrelated";
    const auto fromOutput = LiveTestReopenBundleBuilder::makeBundle("b-1", output, {exceptionFor("amn")}, "/c",
                                                                    Approval::ownerApproved);
    const auto fromState = LiveTestReopenBundleBuilder::makeBundle("b-1", recreationRiskState(), {exceptionFor("amn")},
                                                                   "/c", Approval::ownerApproved);
    // Both results must hold a value before they are dereferenced below.
    ASSERT_TRUE(fromOutput && fromState);
    EXPECT_EQ(*fromOutput, *fromState);
}

TEST(LiveTestReopenBundle, DecodedBundleVerifiesAsBuilt) {
    const LiveTestReopenBundle bundle = bundleOn(recreationRiskState(), Approval::ownerApproved);
    const auto decoded = json::decode<LiveTestReopenBundle>(testing::jsonOf(bundle));
    ASSERT_TRUE(decoded);
    // Equality reaches the nested packet's derived kind, so the round trip also shows that the
    // kind comes out the same when derived on decoding.
    EXPECT_EQ(*decoded, bundle);
    EXPECT_EQ(LiveTestReopenBundleVerifier::verify(*decoded), LiveTestReopenBundleVerifier::verify(bundle));
    // Both keys given are known and hold strings, so the refusal comes from the keys left out:
    // they are required and are not filled with defaults.
    const auto refused = json::decode<LiveTestReopenBundle>(R"({"schemaVersion":"s","bundleID":"b"})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, json::DecodeError::Kind::keyNotFound);
}

}  // namespace
}  // namespace vesk
