// Any bytes as the DNS panel's state and window: the first three bytes pick
// the filter, the sort and when to pause; the search text runs to the first
// NUL; each following line is one event (a decision byte, a time byte, then
// the name and, after a '|', its comma-separated addresses). Nothing may
// crash, the filtered list must be drawn from the displayed one in an order
// the sort allows, and events with equal keys must keep their window order.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VeskDivezerava/presentation/DNSActivityList.hpp"

namespace {

using namespace vesk;

std::vector<DNSActivityEvent> eventsOf(std::string_view text) {
    std::vector<DNSActivityEvent> events;
    while (!text.empty() && events.size() < 400) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.size() < 2) continue;
        DNSActivityEvent e;
        e.decision = allCases<DNSActivityDecision>()[static_cast<unsigned char>(line[0]) % 4];
        // Few distinct times, so equal keys are common; one value is no number.
        const auto tick = static_cast<unsigned char>(line[1]);
        e.timestamp = Date{tick == 255 ? NAN : (tick % 8) * 0.5};
        line.remove_prefix(2);
        const auto bar = line.find('|');
        e.name = std::string(line.substr(0, bar));
        for (std::string_view rest = bar == std::string_view::npos ? std::string_view{} : line.substr(bar + 1);;) {
            const auto comma = rest.find(',');
            e.addresses.emplace_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        e.transport = tick & 1 ? "udp" : "TCP";
        e.queryType = "A";
        // The window position, to check order after sorting.
        e.ttlSeconds = static_cast<std::int64_t>(events.size());
        events.push_back(std::move(e));
    }
    return events;
}

double timeKey(const DNSActivityEvent& e) {
    return std::isnan(e.timestamp.secondsSinceReference) ? -INFINITY : e.timestamp.secondsSinceReference;
}

// <0, 0, >0 as `a` sorts before, with, after `b`.
int order(DNSActivitySort sort, const DNSActivityEvent& a, const DNSActivityEvent& b) {
    switch (sort) {
        case DNSActivitySort::newestFirst: return timeKey(a) > timeKey(b) ? -1 : timeKey(a) < timeKey(b) ? 1 : 0;
        case DNSActivitySort::oldestFirst: return timeKey(a) < timeKey(b) ? -1 : timeKey(a) > timeKey(b) ? 1 : 0;
        case DNSActivitySort::name: return dnsNameCompare(a.name, b.name);
        case DNSActivitySort::decision: return rawValue(a.decision).compare(rawValue(b.decision));
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);
    const auto nul = input.find('\0');
    ConsoleLocalState state;
    state.dnsDecisionFilter = allCases<DNSDecisionFilter>()[data[0] % 5];
    state.dnsSort = allCases<DNSActivitySort>()[data[1] % 4];
    state.dnsSearch = std::string(input.substr(0, nul));
    const auto events = eventsOf(nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1));

    ConsoleState inputs;
    inputs.sessionID = "vesk-1";
    std::vector<std::string> lines;
    for (const auto& e : events) lines.push_back(e.name);
    inputs.sessionSnapshot = OperatorSessionSnapshot({.sessionID = "vesk-1", .recentDNSDecisions = lines,
                                                      .dnsActivityEvents = events});
    const std::uint8_t flags = data[2];
    if (flags & 1) state.setDNSLiveFollow(false, dnsActivityLiveWindow(inputs));
    if (flags & 2) inputs.sessionSnapshot = OperatorSessionSnapshot({.sessionID = "vesk-1"});
    if (flags & 4) inputs.sessionID = "vesk-2";
    if (flags & 8 && !events.empty()) state.selectedDNSDecision = dnsEventID(events[flags % events.size()]);

    const auto live = dnsActivityLiveWindow(inputs);
    const auto& displayed = displayedDNSActivityEvents(state, live);
    const auto filtered = filteredDNSActivityEvents(state, live);
    if (filtered.size() > displayed.size()) std::abort();
    for (std::size_t i = 0; i < filtered.size(); ++i) {
        const auto& e = filtered[i];
        const auto position = static_cast<std::size_t>(*e.ttlSeconds);
        // Compared by identity: a timestamp that is no number equals nothing, itself included.
        if (position >= displayed.size() || dnsEventID(displayed[position]) != dnsEventID(e)) std::abort();
        if (!dnsDecisionFilterKeeps(state.dnsDecisionFilter, e.decision)) std::abort();
        if (i == 0) continue;
        const int o = order(state.dnsSort, filtered[i - 1], e);
        if (o > 0) std::abort();
        if (o == 0 && *filtered[i - 1].ttlSeconds >= *e.ttlSeconds) std::abort();
    }
    if (filteredDNSDecisions(state, live).size() > displayedDNSDecisions(state, live).size()) std::abort();

    inputs.local = state;
    const auto view = evidenceColumn(inputs);
    if (view.table.has_value() == displayed.empty()) std::abort();
    if (!json::encode(view)) std::abort();
    for (const auto& e : filtered) (void)dnsEventCopyText(e);
    return 0;
}
