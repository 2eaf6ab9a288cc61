// Any bytes as a session snapshot and a readiness snapshot (two JSON texts
// split at the first NUL byte, each kept only when it decodes), the first
// bytes also choosing the console's flags; then the whole presentation,
// every alert and its JSON. Nothing may crash, and the presentation's JSON
// must decode to the same presentation. The last bytes, when there are
// enough, set the DNS list's search, filter, sort and pause: its filtered
// list must come from the displayed one, with equal sort keys in log order.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VeskDivezerava/presentation/ConsolePresentation.hpp"
#include "VeskDivezerava/presentation/SessionDetailsPresentation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::uint8_t flags = size > 0 ? data[0] : 0;
    const auto split = input.find('\0');
    const std::string_view sessionText = input.substr(0, split);
    const std::string_view preflightText = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

    ConsoleState state;
    if (auto session = json::decode<OperatorSessionSnapshot::Fields>(sessionText)) {
        state.sessionSnapshot = OperatorSessionSnapshot(std::move(session).value());
        if (flags & 0x01) state.sessionID = state.sessionSnapshot->sessionID();
    }
    if (auto preflight = json::decode<OperatorPreflightSnapshot::Fields>(preflightText)) {
        state.preflight = OperatorPreflightSnapshot(std::move(preflight).value());
        if (!state.preflight->phoneInterfaceCandidates().empty())
            state.selectedInterface = state.preflight->phoneInterfaceCandidates().front();
    }
    state.isConnectingToHelper = !state.preflight && !state.sessionSnapshot && !(flags & 0x02);
    if (flags & 0x02) state.helperConnectionFailureMessage = "unreachable";
    state.isWorking = flags & 0x04;
    state.isStartingControlledSession = flags & 0x08;
    if (flags & 0x10) state.unresolvedSessionMarker = UnresolvedSessionMarker{"vesk-m", "d"};
    state.needsManualRecovery = state.unresolvedSessionMarker.has_value();
    state.persistentSessionLogEnabled = flags & 0x20;
    state.guide.showingStartupGuide = flags & 0x40;
    state.operatorLifecycle = allCases<OperatorLifecycleState>()[flags % allCases<OperatorLifecycleState>().size()];
    if (state.sessionSnapshot)
        for (const auto& event : state.sessionSnapshot->dnsActivityEvents())
            state.dnsGatePublishedAddresses.insert(state.dnsGatePublishedAddresses.end(), event.addresses.begin(),
                                                   event.addresses.end());

    if (size >= 4) {
        const std::uint8_t list = data[size - 1];
        state.local.dnsDecisionFilter = allCases<DNSDecisionFilter>()[list % 5];
        state.local.dnsSort = allCases<DNSActivitySort>()[(list / 5) % 4];
        state.local.dnsSearch = std::string(input.substr(size - 4, 3));
        state.local.observeSessionID(state.sessionID);
        if (list & 0x80) state.local.setDNSLiveFollow(false, dnsActivityLiveWindow(state));
        // A later session ID while paused returns to following.
        if (list & 0x40) state.sessionID = "vesk-later";
        const auto live = dnsActivityLiveWindow(state);
        const auto& displayed = displayedDNSActivityEvents(state.local, live);
        const auto filtered = filteredDNSActivityEvents(state.local, live);
        // Each kept event is a displayed one, taken in order per sort key: the
        // stable sort keeps equal keys as the window listed them.
        std::vector<std::size_t> positions;
        std::vector<bool> used(displayed.size());
        for (const auto& event : filtered) {
            std::size_t at = displayed.size();
            for (std::size_t i = 0; i < displayed.size(); ++i)
                if (!used[i] && dnsEventID(displayed[i]) == dnsEventID(event)) {
                    at = i;
                    break;
                }
            if (at == displayed.size()) std::abort();
            used[at] = true;
            positions.push_back(at);
        }
        for (std::size_t i = 1; i < filtered.size(); ++i) {
            const auto& a = filtered[i - 1];
            const auto& b = filtered[i];
            bool equalKeys = false;
            switch (state.local.dnsSort) {
                case DNSActivitySort::newestFirst:
                case DNSActivitySort::oldestFirst:
                    equalKeys = a.timestamp.secondsSinceReference == b.timestamp.secondsSinceReference;
                    break;
                case DNSActivitySort::name: equalKeys = dnsNameCompare(a.name, b.name) == 0; break;
                case DNSActivitySort::decision: equalKeys = a.decision == b.decision; break;
            }
            if (equalKeys && dnsEventID(a) != dnsEventID(b) && positions[i - 1] > positions[i]) std::abort();
        }
        const auto details = sessionDetailsWorkspace(state);
        if (!json::encode(details)) std::abort();
    }

    const auto view = consolePresentation(state, flags & 0x80 ? 679 : 680);
    for (const auto& action : {PendingOperatorAction::start(), PendingOperatorAction::stop(),
                               PendingOperatorAction::recoverControlledPath(), PendingOperatorAction::removeHelper(),
                               PendingOperatorAction::clearSessionLog()})
        (void)confirmationAlert(action, state);
    auto encoded = json::encode(view);
    if (!encoded) std::abort();
    auto decoded = json::decode<ConsolePresentation>(*encoded);
    if (!decoded || !(*decoded == view)) std::abort();
    return 0;
}
