// Any bytes as a session snapshot and a readiness snapshot (two JSON texts
// split at the first NUL byte, each kept only when it decodes), the first
// bytes also choosing the console's flags; then the whole presentation,
// every alert and its JSON. Nothing may crash, and the presentation's JSON
// must decode to the same presentation.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VeskDivezerava/presentation/ConsolePresentation.hpp"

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
