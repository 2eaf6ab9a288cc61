/*
 * Pins the exact wording and order of the decision summary, the permitted address panel and the
 * teardown status, then checks how they appear inside the evidence column. Small builders make
 * events and wrap snapshot fields in a console state, and the tests compare the resulting views
 * with literal texts. Changing a word, a separator or a chip's colour in the presentation code
 * therefore fails here. The last two tests go through evidenceColumn, where the console's local
 * state (search text, selection, paused window) is combined with the snapshot.
 */
#include "VeskDivezerava/presentation/DNSDecisionSummary.hpp"

#include <gtest/gtest.h>

#include "VeskDivezerava/presentation/ConsoleStatusValues.hpp"
#include "VeskDivezerava/presentation/DNSActivityList.hpp"

namespace vesk {
namespace {

using D = DNSActivityDecision;

// The timestamp, transport and query type are fixed, so two calls with the same arguments give
// events with the same values in the fields set here. Tests that need to tell rows apart pass
// their own names.
DNSActivityEvent decision(D d, std::vector<std::string> addresses = {}, std::string name = "a.example") {
    DNSActivityEvent e;
    e.timestamp = Date::fromUnixSeconds(1700000000);
    e.transport = "udp";
    e.queryType = "A";
    e.name = std::move(name);
    e.decision = d;
    e.addresses = std::move(addresses);
    return e;
}

// The arguments run refused, allowed, observed, errors, which is the order of the status text but
// not of the chips, where allowed comes first. decisions(3, 8, 1, 0) gives 12 events, the 3
// refused ones at the front.
std::vector<DNSActivityEvent> decisions(std::size_t refused, std::size_t allowed, std::size_t observed,
                                        std::size_t errors) {
    std::vector<DNSActivityEvent> events;
    for (std::size_t i = 0; i < refused; ++i) events.push_back(decision(D::refused));
    for (std::size_t i = 0; i < allowed; ++i) events.push_back(decision(D::allowed));
    for (std::size_t i = 0; i < observed; ++i) events.push_back(decision(D::observed));
    for (std::size_t i = 0; i < errors; ++i) events.push_back(decision(D::error));
    return events;
}

// The column over `inputs` with the console's local state `local`.
DNSActivityPanelView evidenceColumnOf(const ConsoleLocalState& local, ConsoleState inputs) {
    // `inputs` is a copy, so the caller's state is untouched and can be used again with another
    // local state.
    inputs.local = local;
    return evidenceColumn(inputs);
}

ConsoleState withSnapshot(OperatorSessionSnapshot::Fields fields) {
    ConsoleState inputs;
    // A default ConsoleState reports that it is connecting, so the flag is cleared here to
    // describe a console whose helper has answered.
    inputs.isConnectingToHelper = false;
    // The same ID goes into the console state and the snapshot. This has to happen before the next
    // line moves `fields` away.
    inputs.sessionID = fields.sessionID = "vesk-1";
    inputs.sessionSnapshot = OperatorSessionSnapshot(std::move(fields));
    return inputs;
}

TEST(DNSDecisionStatus, RulesInOrder) {
    ConsoleState connecting;
    ConsoleState failed = connecting;
    // The connecting flag is still set in this copy, so the case proves that the failure is tested
    // first.
    failed.helperConnectionFailureMessage = "Connection invalid";
    ConsoleState noSession = connecting;
    noSession.isConnectingToHelper = false;
    struct Case {
        const char* what;
        ConsoleState inputs;
        std::string expected;
    } cases[] = {
        {"a recorded failure wins over connecting", failed, "Unavailable until helper connects"},
        {"connecting", connecting, "Checking privileged helper\u2026"},
        {"no session", noSession, "No helper-reported session"},
        {"raw lines only", withSnapshot({.recentDNSDecisions = {"line"}}), "Legacy entries"},
        {"nothing", withSnapshot({}), "Helper reports no decisions yet"},
        {"worked example", withSnapshot({.dnsActivityEvents = decisions(3, 8, 1, 0)}),
         "12 policy decisions \u00b7 3 blocked \u00b7 8 allowed \u00b7 1 observed \u00b7 0 errors"},
        {"one", withSnapshot({.dnsActivityEvents = decisions(0, 0, 0, 1)}),
         "1 policy decision \u00b7 0 blocked \u00b7 0 allowed \u00b7 0 observed \u00b7 1 errors"},
        {"one short of a full window", withSnapshot({.dnsActivityEvents = decisions(199, 0, 0, 0)}),
         "199 policy decisions \u00b7 199 blocked \u00b7 0 allowed \u00b7 0 observed \u00b7 0 errors"},
        {"a full window", withSnapshot({.dnsActivityEvents = decisions(100, 50, 25, 25)}),
         "latest 200 policy decisions \u00b7 100 blocked \u00b7 50 allowed \u00b7 25 observed \u00b7 25 errors"},
    };
    // Streaming `what` names the row in the failure message, since the rows share one assertion.
    for (const auto& c : cases) EXPECT_EQ(dnsDecisionStatus(c.inputs), c.expected) << c.what;
}

TEST(TeardownStatus, VerifiedWinsOverManualRecovery) {
    using L = OperatorSessionLifecycle;
    EXPECT_EQ(teardownStatus(std::nullopt), "No session teardown");
    // Both conditions hold at once here, so the result depends on the order of the checks in
    // teardownStatus.
    EXPECT_EQ(teardownStatus(OperatorSessionSnapshot({.lifecycle = L::manualRecoveryRequired, .teardownVerified = true})),
              "Verified");
    EXPECT_EQ(teardownStatus(OperatorSessionSnapshot({.lifecycle = L::manualRecoveryRequired})),
              "Manual recovery required");
    EXPECT_EQ(teardownStatus(OperatorSessionSnapshot({.lifecycle = L::active})), "Pending");
    // A failed session gets no text of its own and is reported like an active one.
    EXPECT_EQ(teardownStatus(OperatorSessionSnapshot({.lifecycle = L::failed})), "Pending");
}

TEST(PermittedAddresses, TableContentsOrWhyThereAreNone) {
    ConsoleState failed;
    failed.helperConnectionFailureMessage = "x";
    EXPECT_EQ(pfTableStatus(failed), "Unavailable until helper connects");
    // With no snapshot the address list is empty, so the panel header repeats the status text.
    EXPECT_EQ(pfTableAddresses(failed).headerValue, "Unavailable until helper connects");

    // Three permitted addresses: the count and a chip each, in the snapshot's order.
    auto permitted = withSnapshot({.allowedServiceAddresses = {"17.1.1.1", "17.1.1.10", "17.1.1.9"}});
    EXPECT_EQ(pfTableStatus(permitted), "17.1.1.1, 17.1.1.10, 17.1.1.9");
    const auto panel = pfTableAddresses(permitted);
    EXPECT_EQ(panel.title, "Addresses currently permitted by VESK");
    EXPECT_EQ(panel.headerValue, "3 published");
    EXPECT_EQ(panel.chips, (std::vector<PermittedAddressChip>{{"17.1.1.1", "Permitted address 17.1.1.1"},
                                                              {"17.1.1.10", "Permitted address 17.1.1.10"},
                                                              {"17.1.1.9", "Permitted address 17.1.1.9"}}));
    EXPECT_EQ(panel.chipTint, (Tint{ColorRole::secondary, 0.10}));

    // The first addresses of a full table, with how many it holds.
    const auto full = withSnapshot({.allowedServiceAddresses = {"10.0.0.1", "10.0.0.2"}, .allowedServiceAddressCount = 4096});
    // The snapshot lists 2 addresses but states a total of 4096, so the header needs both numbers
    // while the chips can cover only the 2 listed.
    EXPECT_EQ(pfTableAddresses(full).headerValue, "first 2 of 4096 published");
    EXPECT_EQ(pfTableAddresses(full).chips.size(), 2u);
    // The readiness text uses the stated total, not the length of the list.
    EXPECT_EQ(pfReadiness(full), "4096 published addresses");

    // An empty table while the gate published addresses: the disagreement is shown, and no grid.
    auto disagreeing = withSnapshot({.dnsActivityEvents = {decision(D::allowed, {"10.0.0.9", "10.0.0.10"}),
                                                           decision(D::refused, {"10.0.0.1"}),
                                                           decision(D::allowed, {"10.0.0.9"})}});
    disagreeing.dnsGatePublishedAddresses = {"10.0.0.10", "10.0.0.9"};
    EXPECT_EQ(pfTableStatus(disagreeing), "PF table reports empty; DNS Gate recorded: 10.0.0.10, 10.0.0.9");
    EXPECT_EQ(pfTableAddresses(disagreeing).headerValue, pfTableStatus(disagreeing));
    EXPECT_TRUE(pfTableAddresses(disagreeing).chips.empty());

    // Here the snapshot exists but neither it nor the gate has an address, which separates this
    // text from the ones for a missing session.
    const auto quiet = withSnapshot({});
    EXPECT_EQ(pfTableAddresses(quiet).headerValue, "Helper reports no published addresses");
    EXPECT_TRUE(pfTableAddresses(quiet).chips.empty());

    // This snapshot has addresses but no events, so the window line still says that there are no
    // decisions: the two parts are worked out independently.
    const auto status = dnsOperatorStatus(permitted);
    EXPECT_EQ(status.currentWindow, (StatusLineView{"Current window", "Helper reports no decisions yet", false}));
    EXPECT_EQ(status.stopVerification, (StatusLineView{"Session stop verification", "Pending", false}));
}

TEST(DNSActivitySummary, HeaderChipsAndScopeNote) {
    const auto five = decisions(2, 3, 0, 0);
    auto summary = dnsActivitySummary(five, 5);
    EXPECT_EQ(summary.header, "5 DNS policy decisions in the current live window");
    // Of the five events 2 are refused and 3 allowed. The chips with a count of 0 are expected
    // too, and refused is labelled "Blocked".
    EXPECT_EQ(summary.chips, (std::vector<DNSDecisionChip>{{"Allowed", 3, "Allowed: 3", ColorRole::green, 0.12},
                                                           {"Blocked", 2, "Blocked: 2", ColorRole::red, 0.12},
                                                           {"Observed", 0, "Observed: 0", ColorRole::blue, 0.12},
                                                           {"Errors", 0, "Errors: 0", ColorRole::orange, 0.12}}));
    EXPECT_EQ(dnsActivitySummary(five, 2).header, "Filter shows 2 of 5 DNS policy decisions in the current live window");
    EXPECT_EQ(dnsActivitySummary(decisions(1, 0, 0, 0), 1).header, "1 DNS policy decision in the current live window");
    // One displayed event with none matching takes the filter wording, where "decisions" stays
    // plural whatever the numbers are.
    EXPECT_EQ(dnsActivitySummary(decisions(1, 0, 0, 0), 0).header,
              "Filter shows 0 of 1 DNS policy decisions in the current live window");

    EXPECT_EQ(dnsActivityScopeNote(0),
              (std::vector<std::string>{
                  "Showing all 0 matching DNS decisions in the current window; scroll inside the table to inspect "
                  "every listed row.",
                  "The live window keeps the newest 200 DNS decisions for quick review. Older DNS decisions and "
                  "non-query helper messages remain in the exported evidence archive\u2019s raw dns.log."}));
    // The prefix runs on to " in" so that a plural "decisions" would fail the check.
    EXPECT_TRUE(dnsActivityScopeNote(1)[0].starts_with("Showing all 1 matching DNS decision in"));
}

TEST(EvidenceColumn, ShowsTableLegacyLinesOrTheEmptyText) {
    ConsoleLocalState state;
    auto inputs = withSnapshot({.recentDNSDecisions = {"legacy one", "legacy two"}});
    auto view = evidenceColumnOf(state, inputs);
    EXPECT_EQ(view.table, std::nullopt);
    EXPECT_EQ(view.legacyCaption, "Legacy DNS log lines (structured fields unavailable from this helper):");
    EXPECT_EQ(view.legacyLines, (std::vector<std::string>{"legacy one", "legacy two"}));
    state.dnsSearch = "nothing";
    // With a search text set the legacy lines are gone and the empty text takes their place.
    view = evidenceColumnOf(state, inputs);
    EXPECT_EQ(view.legacyLines, std::nullopt);
    EXPECT_EQ(view.emptyText, "No DNS events for this session yet.");
    EXPECT_EQ(view.exportLocation, std::nullopt);

    inputs = withSnapshot({.dnsActivityEvents = {decision(D::allowed, {"10.0.0.1"}, "one.example"),
                                                 decision(D::refused, {}, "two.example")}});
    inputs.evidenceLocation = "/Users/op/VESK-1.tar";
    // `state` still carries the search text "nothing" from above, which is why neither of the two
    // events passes.
    view = evidenceColumnOf(state, inputs);
    ASSERT_TRUE(view.table);
    // Nothing passes the search: only the header row, and the summary still shows.
    EXPECT_TRUE(view.table->rows.empty());
    EXPECT_EQ(view.table->summary.header, "Filter shows 0 of 2 DNS policy decisions in the current live window");
    EXPECT_EQ(view.table->headerCells.size(), 8u);
    // The location appears once the inputs carry one; the earlier snapshot without it gave no
    // export line.
    EXPECT_EQ(view.exportLocation, (StatusLineView{"Export", "/Users/op/VESK-1.tar", true}));

    state.dnsSearch.clear();
    // The selection is stored as an event ID, taken here from the second event, and not as a row
    // number.
    state.selectedDNSDecision = dnsEventID(inputs.sessionSnapshot->dnsActivityEvents()[1]);
    view = evidenceColumnOf(state, inputs);
    // A fatal assertion, because the next line indexes rows[1] and would read out of bounds in a
    // shorter list.
    ASSERT_EQ(view.table->rows.size(), 2u);
    EXPECT_EQ(view.table->rows[1].position, 1u);
    ASSERT_TRUE(view.table->detail);
    // The selected event was built as refused, so its detail has the blocked wording.
    EXPECT_EQ(view.table->detail->lines[1], "two.example \u2192 Blocked by profile (REFUSED)");
    EXPECT_EQ(view.liveFollowTitle, "Live: following");
}

TEST(EvidenceColumn, WhilePausedTheSummaryCountsTheFrozenWindowAndTheStatusFollowsTheSnapshot) {
    ConsoleLocalState state;
    auto inputs = withSnapshot({.dnsActivityEvents = decisions(1, 1, 0, 0)});
    // The window is handed over at the moment of pausing, so this must come before `inputs` is
    // replaced; otherwise the four new events would be the frozen ones.
    state.setDNSLiveFollow(false, dnsActivityLiveWindow(inputs));
    inputs = withSnapshot({.dnsActivityEvents = decisions(1, 1, 1, 1), .allowedServiceAddresses = {"10.0.0.1"}});
    const auto view = evidenceColumnOf(state, inputs);
    EXPECT_EQ(view.liveFollowTitle, "Live: paused");
    ASSERT_TRUE(view.table);
    EXPECT_EQ(view.table->summary.header, "2 DNS policy decisions in the current live window");
    // The new snapshot does contain an error, so 0 proves that the chips count the two frozen
    // events.
    EXPECT_EQ(view.table->summary.chips[3].text, "Errors: 0");
    // The operator status ignores the pause and counts all four events of the new snapshot.
    EXPECT_EQ(view.operatorStatus.currentWindow.value,
              "4 policy decisions \u00b7 1 blocked \u00b7 1 allowed \u00b7 1 observed \u00b7 1 errors");
    EXPECT_EQ(view.operatorStatus.permittedAddresses.headerValue, "1 published");
}

}  // namespace
}  // namespace vesk
