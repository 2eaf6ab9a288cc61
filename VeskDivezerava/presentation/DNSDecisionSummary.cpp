/*
 * Turns the helper's session snapshot and the console state into the texts, chips and headers
 * shown above the DNS activity table. The operator status is read from the snapshot:
 * noSessionStatus answers first while there is none, and the window and PF texts look inside the
 * snapshot only after that check, because they dereference the optional directly. The activity
 * summary takes a separate path, from an event list and a filtered count that the caller passes
 * in. Both paths count through dnsDecisionCounts, so their figures agree when they are given the
 * same events. Nothing here keeps state or changes its inputs.
 */
#include "VeskDivezerava/presentation/DNSDecisionSummary.hpp"

#include "VeskCore/contract/DNSActivitySnapshotWindow.hpp"

namespace vesk {

namespace {

// The leading space belongs to `singular`, as nothing is inserted after the number: 1 with "
// policy decision" gives "1 policy decision", while 0 and 2 both take the "s".
std::string plural(std::size_t n, std::string_view singular) {
    return std::to_string(n) + std::string(singular) + (n == 1 ? "" : "s");
}

// The three texts shared by the window status and the PF status while no session is reported.
std::optional<std::string> noSessionStatus(const ConsoleState& inputs) {
    // An empty result means that a snapshot exists, which is what allows callers to dereference
    // sessionSnapshot afterwards.
    if (inputs.sessionSnapshot) return std::nullopt;
    // A recorded failure is the more useful news than "still connecting".
    if (inputs.helperConnectionFailureMessage) return "Unavailable until helper connects";
    if (inputs.isConnectingToHelper) return "Checking privileged helper\u2026";
    return "No helper-reported session";
}

}  // namespace

std::size_t DNSDecisionCounts::of(DNSActivityDecision decision) const {
    // There is no default case, so a compiler that checks enum switches can warn when a new
    // decision has no counter here.
    switch (decision) {
        case DNSActivityDecision::allowed: return allowed;
        case DNSActivityDecision::refused: return refused;
        case DNSActivityDecision::observed: return observed;
        case DNSActivityDecision::error: return error;
    }
    // Reached only by a value that matches none of the four cases.
    return 0;
}

// An event whose decision matches none of the cases is skipped, so the four counts add up to
// events.size() only while each decision has a case and a counter.
DNSDecisionCounts dnsDecisionCounts(const std::vector<DNSActivityEvent>& events) {
    DNSDecisionCounts counts;
    for (const auto& event : events) {
        switch (event.decision) {
            case DNSActivityDecision::allowed: ++counts.allowed; break;
            case DNSActivityDecision::refused: ++counts.refused; break;
            case DNSActivityDecision::observed: ++counts.observed; break;
            case DNSActivityDecision::error: ++counts.error; break;
        }
    }
    return counts;
}

std::string dnsDecisionStatus(const ConsoleState& inputs) {
    if (auto text = noSessionStatus(inputs)) return *text;
    const auto& events = inputs.sessionSnapshot->dnsActivityEvents();
    // Without structured events the raw text lines decide the answer: if there are some, the
    // window is reported as legacy, otherwise as having no decisions yet.
    if (events.empty())
        return inputs.sessionSnapshot->recentDNSDecisions().empty() ? "Helper reports no decisions yet"
                                                                    : "Legacy entries";
    const std::size_t n = events.size();
    // A full window says it holds only the latest decisions.
    const std::string head = n == DNSActivitySnapshotWindow::maximumLines
                                 ? "latest " + std::to_string(n) + " policy decisions"
                                 : plural(n, " policy decision");
    // Only the head agrees with its number. The four parts use fixed words, so 1 event with an
    // error reads "1 policy decision" followed by "1 errors".
    const auto counts = dnsDecisionCounts(events);
    return head + " \u00b7 " + std::to_string(counts.refused) + " blocked \u00b7 " + std::to_string(counts.allowed) +
           " allowed \u00b7 " + std::to_string(counts.observed) + " observed \u00b7 " + std::to_string(counts.error) +
           " errors";
}

std::string teardownStatus(const std::optional<OperatorSessionSnapshot>& sessionSnapshot) {
    if (!sessionSnapshot) return "No session teardown";
    if (sessionSnapshot->teardownVerified()) return "Verified";
    if (sessionSnapshot->lifecycle() == OperatorSessionLifecycle::manualRecoveryRequired)
        return "Manual recovery required";
    // Any other lifecycle ends here, active and failed included, so "Pending" does not say that a
    // teardown has begun.
    return "Pending";
}

std::string pfTableStatus(const ConsoleState& inputs) {
    if (auto text = noSessionStatus(inputs)) return *text;
    const auto& permitted = inputs.sessionSnapshot->allowedServiceAddresses();
    // The snapshot's list wins. The gate's own record is consulted only when that list is empty,
    // to show that the two disagree.
    if (!permitted.empty()) return joinedTexts(permitted, ", ");
    if (inputs.dnsGatePublishedAddresses.empty()) return "Helper reports no published addresses";
    return "PF table reports empty; DNS Gate recorded: " + joinedTexts(inputs.dnsGatePublishedAddresses, ", ");
}

std::vector<std::string> publishedPFAddresses(const std::optional<OperatorSessionSnapshot>& sessionSnapshot) {
    return sessionSnapshot ? sessionSnapshot->allowedServiceAddresses() : std::vector<std::string>{};
}

std::vector<std::string> recentDNSDecisions(const std::optional<OperatorSessionSnapshot>& sessionSnapshot) {
    return sessionSnapshot ? sessionSnapshot->recentDNSDecisions() : std::vector<std::string>{};
}

PermittedAddressesView pfTableAddresses(const ConsoleState& inputs) {
    PermittedAddressesView view;
    view.title = "Addresses currently permitted by VESK";
    const auto addresses = publishedPFAddresses(inputs.sessionSnapshot);
    const std::int64_t listed = static_cast<std::int64_t>(addresses.size());
    // The total may exceed the addresses listed. Without a snapshot it falls back to the list's
    // length, which is then 0.
    const std::int64_t count = inputs.sessionSnapshot ? inputs.sessionSnapshot->allowedServiceAddressTotal() : listed;
    // An empty list leaves the header to pfTableStatus, which gives the reason. With 2 listed and
    // a total of 4096 it reads "first 2 of 4096 published"; a total no larger than the list gives
    // "2 published".
    view.headerValue = addresses.empty() ? pfTableStatus(inputs)
                       : count > listed  ? "first " + std::to_string(listed) + " of " + std::to_string(count) + " published"
                                         : std::to_string(listed) + " published";
    for (const auto& address : addresses) view.chips.push_back({address, "Permitted address " + address});
    return view;
}

DNSOperatorStatusView dnsOperatorStatus(const ConsoleState& inputs) {
    // These values fill the view by position. The first and last have the same type, so swapping
    // them would still compile and put each text in the other's place.
    return {{"Current window", dnsDecisionStatus(inputs), false},
            pfTableAddresses(inputs),
            {"Session stop verification", teardownStatus(inputs.sessionSnapshot), false}};
}

DNSActivitySummaryView dnsActivitySummary(const std::vector<DNSActivityEvent>& displayed, std::size_t filteredCount) {
    DNSActivitySummaryView view;
    const std::size_t d = displayed.size();
    // Equal sizes are read as no filter, which also covers a filter that lets every event through.
    // With 5 displayed, a filtered count of 5 gives the plain header and 2 gives "Filter shows 2
    // of 5".
    view.header = filteredCount == d
                      ? plural(d, " DNS policy decision") + " in the current live window"
                      : "Filter shows " + std::to_string(filteredCount) + " of " + std::to_string(d) +
                            " DNS policy decisions in the current live window";
    const auto counts = dnsDecisionCounts(displayed);
    const std::pair<const char*, DNSActivityDecision> chips[] = {{"Allowed", DNSActivityDecision::allowed},
                                                                 {"Blocked", DNSActivityDecision::refused},
                                                                 {"Observed", DNSActivityDecision::observed},
                                                                 {"Errors", DNSActivityDecision::error}};
    // Matched to `chips` by index, so the two arrays and the loop bound of 4 have to change
    // together.
    const ColorRole colors[] = {ColorRole::green, ColorRole::red, ColorRole::blue,
                                       ColorRole::orange};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t count = counts.of(chips[i].second);
        // A chip is added even for a count of 0, so the row keeps its four chips in the same
        // order.
        view.chips.push_back({chips[i].first, count, std::string(chips[i].first) + ": " + std::to_string(count),
                              colors[i], 0.12});
    }
    return view;
}

std::vector<std::string> dnsActivityScopeNote(std::size_t filteredCount) {
    // Only this first line depends on the filter; the second takes its number from maximumLines
    // and so follows a change of the window size.
    return {"Showing all " + plural(filteredCount, " matching DNS decision") +
                " in the current window; scroll inside the table to inspect every listed row.",
            "The live window keeps the newest " + std::to_string(DNSActivitySnapshotWindow::maximumLines) +
                " DNS decisions for quick review. Older DNS decisions and non-query helper messages remain in the "
                "exported evidence archive\u2019s raw dns.log."};
}

}  // namespace vesk
