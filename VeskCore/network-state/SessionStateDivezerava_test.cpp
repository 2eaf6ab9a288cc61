/*
 * Checks how an observation becomes residual rows and how those rows, together with the requested
 * transition, become a verdict. The helpers build observations from a list of flags, and the tests
 * pass them to classify, to decide or to the JSON coder. The classify tests fix row order and
 * texts. The decide table then puts conditions that would match several rules into one observation
 * to show which rule wins. The remaining tests fix the audit hash, the JSON form of decisions, and
 * which observation fields may be missing from older evidence.
 */
#include "VeskCore/network-state/SessionStateDivezerava.hpp"

#include <gtest/gtest.h>

#include <map>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/network-state/testing/JsonEdit.hpp"

namespace vesk {
namespace {

using C = StateClassification;
using D = TransitionDecisionKind;
using H = HelperTransition;
using K = ResidualStateKind;
using T = SessionTransitionKind;
using Flag = bool ObservedStateVector::*;
using V = ObservedStateVector;

// Builds an observation from pointers to its bool members, so a case names just the flags it
// raises. Everything else keeps its default of false or empty, including
// recursiveAnchorProofComplete: observing({}) equals a default ObservedStateVector and therefore
// has an incomplete proof.
ObservedStateVector observing(std::initializer_list<Flag> flags, std::vector<std::string> unattributed = {},
                              std::vector<std::string> accounted = {}) {
    ObservedStateVector observed;
    for (Flag flag : flags) observed.*flag = true;
    observed.unattributedAnchors = std::move(unattributed);
    observed.accountedExternalAnchors = std::move(accounted);
    return observed;
}

// Nothing residual and the anchor proof complete: the baseline every rule departs from.
ObservedStateVector clean(std::initializer_list<Flag> more = {}, std::vector<std::string> unattributed = {},
                          std::vector<std::string> accounted = {}) {
    ObservedStateVector observed = observing(more, std::move(unattributed), std::move(accounted));
    // Without this, gateBRecovery and armEmergencyBarrier would be rejected at rule 2, and the
    // rows meant for later rules would not reach them.
    observed.recursiveAnchorProofComplete = true;
    return observed;
}

TEST(SessionStateDivezerava, ClassifyAppendsItsRowsInOrderWithFixedTexts) {
    // The inputs are picked to expose ordering and matching. The anchors are given as b before a,
    // so sorted output would fail. The three spellings of amn show that the owner lookup is exact:
    // a change of case or a trailing space falls back to the general owner. bridge100Present stays
    // unset, which keeps the bridge rules accounted, and the downstream route stays unset, so the
    // old PF state is unsafe through its moving counters alone.
    const ObservedStateVector everything =
        clean({&V::staleVESKTablesPresent, &V::oldPFStatePresent, &V::oldPFStateCountersMoving,
               &V::appleBridgeRulesResident, &V::targetAdjacentInterfaceActive},
              {"anchor-b", "anchor-a"}, {"amn", "AMN", "amn "});
    const std::vector<std::string> externalEvidence{"external_anchor_attributed",
                                                    "owner_approved_external_residual_exception_required"};
    // Rows come out as tables, old state, bridge rules, target interface, unattributed anchors and
    // external anchors, which is not the declaration order of ResidualStateKind. The initializers
    // are positional: after the owner come activePathPresent, countersMoving, recreationRisk and
    // mutationRequiresRecoveryPacket. Swapping the last two in ResidualState would still compile
    // here but change what these rows say.
    const std::vector<ResidualState> expected{
        {K::staleVESKTable, "vesk_tables", C::residualUnsafe, "VESK", false, std::nullopt, false, true,
         {"stale_vesk_tables_present"}},
        {K::oldPFState, "192.168.2.6", C::residualUnsafe, "pf_state_history", false, true, false, true,
         {"pf_state_counter_moving_or_downstream_route"}},
        {K::appleInternetSharingBridgeRule, "com.apple.internet-sharing/bridge100", C::residualAccounted, "apple_system",
         false, std::nullopt, true, false, {"apple_bridge100_rules_resident"}},
        {K::targetAdjacentInterface, "target_adjacent_network_interface", C::residualUnsafe, "target_adjacent", true,
         std::nullopt, false, false, {"target_adjacent_interface_active"}},
        {K::unattributedAnchor, "anchor-b", C::unattributed, std::nullopt, false, std::nullopt, false, false,
         {"anchor_unattributed"}},
        {K::unattributedAnchor, "anchor-a", C::unattributed, std::nullopt, false, std::nullopt, false, false,
         {"anchor_unattributed"}},
        {K::externalVPNAnchor, "amn", C::residualAccounted, "AmneziaVPN/WireGuard", false, std::nullopt, true, false,
         externalEvidence},
        {K::externalVPNAnchor, "AMN", C::residualAccounted, "external_vpn_policy_engine", false, std::nullopt, true,
         false, externalEvidence},
        {K::externalVPNAnchor, "amn ", C::residualAccounted, "external_vpn_policy_engine", false, std::nullopt, true,
         false, externalEvidence},
    };
    EXPECT_EQ(SessionStateDivezerava::classify(everything), expected);
    // None of these flags makes a row by itself. bridge100Present matters when bridge rules are
    // resident, and the route and counter flags matter when old PF state is present; the other
    // three are not read at all.
    EXPECT_TRUE(SessionStateDivezerava::classify(clean({&V::bridge100Present, &V::routeToOldClientUsesDownstream,
                                                        &V::oldPFStateCountersMoving, &V::internetSharingRunning,
                                                        &V::natEnabled, &V::sharingDevicesEmpty}))
                    .empty());
}

TEST(SessionStateDivezerava, ClassifyJudgesOldStateAndBridgeRulesByTheirLivePaths) {
    struct Case {
        ObservedStateVector observed;
        ResidualState expected;
    };
    // An old PF state is unsafe when its counters move or the old client's route goes downstream,
    // and both causes share one evidence code. They differ in activePathPresent: the route sets
    // it, as in the second case, while moving counters alone leave it false, as in the test above.
    // countersMoving is false here rather than absent, because for this row it counts as measured.
    // bridge100 turns the bridge rules from accounted to unsafe and marks the path active, but
    // their recreation risk is the same either way.
    const Case cases[] = {
        {clean({&V::oldPFStatePresent}),
         {K::oldPFState, "192.168.2.6", C::residualAccounted, "pf_state_history", false, false, false, true,
          {"pf_state_counter_stable"}}},
        {clean({&V::oldPFStatePresent, &V::routeToOldClientUsesDownstream}),
         {K::oldPFState, "192.168.2.6", C::residualUnsafe, "pf_state_history", true, false, false, true,
          {"pf_state_counter_moving_or_downstream_route"}}},
        {clean({&V::appleBridgeRulesResident, &V::bridge100Present}),
         {K::appleInternetSharingBridgeRule, "com.apple.internet-sharing/bridge100", C::residualUnsafe, "apple_system",
          true, std::nullopt, true, false, {"apple_bridge100_rules_resident"}}},
    };
    // The one-element vector also asserts that no further row appears beside the expected one.
    for (const Case& c : cases) EXPECT_EQ(SessionStateDivezerava::classify(c.observed), std::vector{c.expected});
}

TEST(SessionStateDivezerava, DecideTakesTheFirstMatchingRule) {
    // Keyed by operator action, which ties one reason text to one action code whatever the
    // transition. A case therefore states its action, and the loop looks up the reason that must
    // come with it.
    const std::map<std::string, std::string> reasons{
        {"manual_recovery_after_helper_lease_expiry",
         "Helper lease expired; emergency isolation is required without automatic rollback."},
        {"complete_recursive_anchor_proof", "Recursive anchor/table proof is incomplete."},
        {"review_loaded_rule_references", "Loaded rules still reference VESK tables."},
        {"approve_bounded_recovery_packet", "Stale VESK tables require bounded cleanup approval."},
        {"manual_recovery", "Unsafe residual or active target/downstream path detected."},
        {"review_unknown_state", "Unknown or unattributed state blocks live progression."},
        {"review_recreation_risk_exception",
         "Accounted residual state with recreation risk cannot pass a live downstream transition without reviewed "
         "exception."},
    };
    const std::string allowed = "Observed state is allowed for transition.";
    // An absent action stands for a transition that continues, and an absent helper for a verdict
    // that hands nothing to the helper. The name serves the failure trace.
    struct Case {
        const char* name;
        T transition;
        ObservedStateVector observed;
        D kind;
        std::optional<std::string> action;
        std::optional<H> helper;
    };
    const ObservedStateVector stale = clean({&V::staleVESKTablesPresent});
    const ObservedStateVector bridgeRules = clean({&V::appleBridgeRulesResident});
    // Several rows satisfy more than one rule and so fix the precedence. "lease+no proof" has an
    // expired lease, no proof and stale tables, and the lease decides. "stale+unattributed" still
    // gets the packet, so an unattributed anchor does not block bounded cleanup, whereas
    // "stale+moving" adds a second unsafe residual and fails closed. "unattributed+amn" meets
    // rules 5 and 6 under liveTestReopen, and the unknown state is reported first. Rows are
    // independent, so their order here has no effect.
    const Case cases[] = {
        // Nothing residual: every transition continues, three with their namesakes.
        {"clean", T::preflight, clean(), D::continue_, std::nullopt, H::verify},
        {"clean", T::gateBRecovery, clean(), D::continue_, std::nullopt, H::verify},
        {"clean", T::armEmergencyBarrier, clean(), D::continue_, std::nullopt, H::armEmergencyBarrier},
        {"clean", T::claimRoutingInterface, clean(), D::continue_, std::nullopt, H::claimRoutingInterface},
        {"clean", T::targetReady, clean(), D::continue_, std::nullopt, H::verify},
        {"clean", T::activeSession, clean(), D::continue_, std::nullopt, H::verify},
        {"clean", T::liveTestReopen, clean(), D::continue_, std::nullopt, H::verify},
        {"clean", T::stopRoutingSession, clean(), D::continue_, std::nullopt, H::stopRoutingSession},
        // Rule 1 overrides everything.
        {"lease", T::stopRoutingSession, clean({&V::helperLeaseExpired}), D::failClosed,
         "manual_recovery_after_helper_lease_expiry", H::emergencyIsolation},
        {"lease+no proof", T::gateBRecovery, observing({&V::helperLeaseExpired, &V::staleVESKTablesPresent}),
         D::failClosed, "manual_recovery_after_helper_lease_expiry", H::emergencyIsolation},
        // Rule 2 only for the two PF-mutating transitions, before residuals are looked at.
        {"no proof", T::armEmergencyBarrier, observing({&V::targetAdjacentInterfaceActive}), D::rejectBeforeMutation,
         "complete_recursive_anchor_proof", std::nullopt},
        {"no proof", T::gateBRecovery, observing({}), D::rejectBeforeMutation, "complete_recursive_anchor_proof",
         std::nullopt},
        {"no proof", T::claimRoutingInterface, observing({}), D::continue_, std::nullopt, H::claimRoutingInterface},
        // Rule 3 only for gate B recovery.
        {"table refs", T::gateBRecovery, clean({&V::veskTableReferencedByLoadedRules}), D::rejectBeforeMutation,
         "review_loaded_rule_references", std::nullopt},
        {"table refs", T::armEmergencyBarrier, clean({&V::veskTableReferencedByLoadedRules}), D::continue_,
         std::nullopt, H::armEmergencyBarrier},
        // Rule 4: stale tables alone may be cleaned up under a packet, nothing else.
        {"stale", T::gateBRecovery, stale, D::recoveryPacketRequired, "approve_bounded_recovery_packet", std::nullopt},
        {"stale+unattributed", T::gateBRecovery, clean({&V::staleVESKTablesPresent}, {"x"}),
         D::recoveryPacketRequired, "approve_bounded_recovery_packet", std::nullopt},
        {"stale", T::activeSession, stale, D::failClosed, "manual_recovery", H::emergencyIsolation},
        {"stale", T::preflight, stale, D::failClosed, "manual_recovery", H::emergencyIsolation},
        {"stale+moving", T::gateBRecovery,
         clean({&V::staleVESKTablesPresent, &V::oldPFStatePresent, &V::oldPFStateCountersMoving}), D::failClosed,
         "manual_recovery", H::emergencyIsolation},
        {"old route", T::stopRoutingSession, clean({&V::oldPFStatePresent, &V::routeToOldClientUsesDownstream}),
         D::failClosed, "manual_recovery", H::emergencyIsolation},
        {"bridge100", T::claimRoutingInterface, clean({&V::appleBridgeRulesResident, &V::bridge100Present}),
         D::failClosed, "manual_recovery", H::emergencyIsolation},
        {"target adjacent", T::preflight, clean({&V::targetAdjacentInterfaceActive}, {"x"}), D::failClosed,
         "manual_recovery", H::emergencyIsolation},
        {"old stable", T::activeSession, clean({&V::oldPFStatePresent}), D::continue_, std::nullopt, H::verify},
        // Rule 5: unattributed state blocks everything but preflight.
        {"unattributed", T::preflight, clean({}, {"x"}), D::continue_, std::nullopt, H::verify},
        {"unattributed", T::stopRoutingSession, clean({}, {"x"}), D::rejectBeforeMutation, "review_unknown_state",
         std::nullopt},
        {"unattributed+amn", T::liveTestReopen, clean({}, {"x"}, {"amn"}), D::rejectBeforeMutation,
         "review_unknown_state", std::nullopt},
        // Rule 6: recreation risk blocks only the live downstream transitions.
        {"bridge rules", T::targetReady, bridgeRules, D::rejectBeforeMutation, "review_recreation_risk_exception",
         std::nullopt},
        {"bridge rules", T::activeSession, bridgeRules, D::rejectBeforeMutation, "review_recreation_risk_exception",
         std::nullopt},
        {"bridge rules", T::liveTestReopen, bridgeRules, D::rejectBeforeMutation, "review_recreation_risk_exception",
         std::nullopt},
        {"bridge rules", T::claimRoutingInterface, bridgeRules, D::continue_, std::nullopt, H::claimRoutingInterface},
        {"amn", T::activeSession, clean({}, {}, {"amn"}), D::rejectBeforeMutation, "review_recreation_risk_exception",
         std::nullopt},
        {"amn", T::stopRoutingSession, clean({}, {}, {"amn"}), D::continue_, std::nullopt, H::stopRoutingSession},
    };
    for (const Case& c : cases) {
        // Names repeat across rows, "clean" eight times, so the transition is needed to tell which
        // row failed.
        SCOPED_TRACE(std::string(c.name) + " / " + std::string(rawValue(c.transition)));
        const TransitionDecision decision = SessionStateDivezerava::decide(c.transition, c.observed);
        EXPECT_EQ(decision.kind, c.kind);
        EXPECT_EQ(decision.transition, c.transition);
        EXPECT_EQ(decision.requiredOperatorAction, c.action);
        EXPECT_EQ(decision.helperTransition, c.helper);
        // The lookup uses at, which throws on an unknown code, so a mistyped action in a row fails
        // the test instead of comparing against an empty text.
        EXPECT_EQ(decision.reason, c.action ? reasons.at(*c.action) : allowed);
        // Holds for early verdicts too: in "lease+no proof" rule 1 decides without needing the
        // residuals, yet the decision must still list the stale tables.
        EXPECT_EQ(decision.residuals, SessionStateDivezerava::classify(c.observed));
        // Checks the digest's form; exact values are fixed in the next test.
        EXPECT_TRUE(StableHash::isHexDigest(decision.auditPayloadHash));
    }
}

TEST(SessionStateDivezerava, AuditHashCoversTransitionClassificationsAndReason) {
    // The default observation has an incomplete proof, yet preflight continues because rule 2
    // concerns the two PF-mutating transitions. With no residual to classify, the list holds the
    // single value expected, so the audit text still has a classification part.
    const TransitionDecision nothing = SessionStateDivezerava::decide(T::preflight, ObservedStateVector{});
    EXPECT_EQ(nothing.classifications, std::vector{C::expected});
    EXPECT_TRUE(nothing.residuals.empty());
    // A literal digest, so a change to the separator, a raw value, the reason wording or the hash
    // function shows up here. Such a change would also make hashes recorded earlier impossible to
    // reproduce.
    EXPECT_EQ(nothing.auditPayloadHash, "1b2b73b28980d47ea5abf8f447eb1142c0a10cf6b9c5c9225e58ebf4734052cf");

    // Preflight passes with both an unattributed anchor and one with recreation risk, since rules
    // 5 and 6 leave it out. The two classifications follow the residual order, unattributed before
    // external.
    const TransitionDecision anchors = SessionStateDivezerava::decide(T::preflight, observing({}, {"x"}, {"amn"}));
    EXPECT_EQ(anchors.kind, D::continue_);
    EXPECT_EQ(anchors.helperTransition, H::verify);
    EXPECT_EQ(anchors.classifications, (std::vector{C::unattributed, C::residualAccounted}));
    ASSERT_EQ(anchors.residuals.size(), 2u);
    EXPECT_EQ(anchors.residuals[0].kind, K::unattributedAnchor);
    EXPECT_EQ(anchors.residuals[1].owner, "AmneziaVPN/WireGuard");
    // This audit text has two classifications, so the digest also fixes how several of them are
    // joined.
    EXPECT_EQ(anchors.auditPayloadHash, "bfce23f2a8c9c87d870da184d212cd8307ac8b19efade024c8d4db7a7e2f67ef");

    const TransitionDecision packet = SessionStateDivezerava::decide(T::gateBRecovery, clean({&V::staleVESKTablesPresent}));
    // Spells out the layout: raw transition, classification and reason, separated by a bar. Both
    // sides go through StableHash, so this line checks the text, while the literal digests above
    // also guard the hashing itself.
    EXPECT_EQ(packet.auditPayloadHash,
              StableHash::hashString("gateBRecovery|residual_unsafe|Stale VESK tables require bounded cleanup approval."));
}

TEST(SessionStateDivezerava, DecisionsRoundTripAndDownstreamLiveTransitionsAreFixed) {
    // The pair covers optionals in both states. The failed decision has an operator action and
    // four residuals: the stale tables leave countersMoving absent, the old state sets it to
    // false, and the unattributed anchor has no owner. The continued one has no action and an
    // empty residual list.
    const TransitionDecision failed = SessionStateDivezerava::decide(
        T::activeSession, clean({&V::staleVESKTablesPresent, &V::oldPFStatePresent}, {"x"}, {"amn"}));
    const TransitionDecision continued = SessionStateDivezerava::decide(T::preflight, ObservedStateVector{});
    for (const TransitionDecision& decision : {failed, continued}) {
        for (const json::Form& form : {json::standardForm, json::stableForm}) {
            auto decoded = json::decode<TransitionDecision>(*json::encode(decision, form), form);
            ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
            EXPECT_EQ(*decoded, decision);
        }
    }
    const std::string text = *json::encode(continued);
    // An absent optional is left out of the text, not written as null.
    EXPECT_EQ(text.find("requiredOperatorAction"), std::string::npos);
    // The enumerator is spelled continue_ because continue is a C++ keyword; the written value
    // must not carry the underscore.
    EXPECT_NE(text.find(R"("kind":"continue")"), std::string::npos);
    EXPECT_NE(text.find(R"("helperTransition":"VERIFY")"), std::string::npos);

    EXPECT_EQ(SessionStateDivezerava::downstreamLiveTransitions(),
              (std::set<T>{T::targetReady, T::activeSession, T::liveTestReopen}));
}

TEST(ObservedStateVector, DefaultsOnlyTheLeaseFlagAndTheAnchorLists) {
    // The lease flag is true and both lists are filled, so that falling back to a default gives a
    // visibly different value. With a false flag or empty lists, the check below could not tell a
    // default from a value that was read.
    const ObservedStateVector full = clean({&V::helperLeaseExpired, &V::natEnabled}, {"x"}, {"amn"});
    const std::string text = *json::encode(full);
    auto tree = json::parse(text);
    ASSERT_TRUE(tree.ok());
    // Thirteen flags and two lists. A field added to the struct and its JSON fields changes this
    // count, a prompt to decide whether older evidence may lack it.
    EXPECT_EQ(tree->asObject()->size(), 15u);
    auto decoded = json::decode<ObservedStateVector>(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, full);

    // The first gap removes the key and the second sets it to null; both must give the default.
    for (const std::optional<json::Value>& gap : {std::optional<json::Value>(), std::optional<json::Value>(json::Value())}) {
        std::string older = text;
        for (const char* key : {"helperLeaseExpired", "unattributedAnchors", "accountedExternalAnchors"})
            older = testing::editedJSON(older, {key}, gap);
        auto defaulted = json::decode<ObservedStateVector>(older);
        ASSERT_TRUE(defaulted.ok()) << defaulted.error().describe();
        ObservedStateVector expected = full;
        expected.helperLeaseExpired = false;
        expected.unattributedAnchors.clear();
        expected.accountedExternalAnchors.clear();
        EXPECT_EQ(*defaulted, expected);
    }
    // Walks the keys of the encoded text rather than a written list, so a new field is expected to
    // be required unless it is added to the exceptions below. At present twelve flags are tried.
    for (const auto& [key, value] : *tree->asObject()) {
        if (key == "helperLeaseExpired" || key == "unattributedAnchors" || key == "accountedExternalAnchors") continue;
        // Starts again from the full text each time, so exactly one key is missing and the
        // reported path can be compared with it.
        auto refused = json::decode<ObservedStateVector>(testing::editedJSON(text, {key}, std::nullopt));
        ASSERT_FALSE(refused.ok()) << key;
        EXPECT_EQ(refused.error().kind, json::DecodeError::Kind::keyNotFound) << key;
        EXPECT_EQ(refused.error().path, key);
    }
}

}  // namespace
}  // namespace vesk
