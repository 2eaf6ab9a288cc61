#pragma once
// What the console says about the state it shows: the session and helper
// labels, whether start is available, the session header, the profile's mode
// label and colours, the connection strip's values and the readiness texts,
// each computed from a `ConsoleState`.

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskDivezerava/core/ProfileEffect.hpp"
#include "VeskDivezerava/presentation/ConsoleState.hpp"
#include "VeskDivezerava/presentation/ConsoleViewParts.hpp"

namespace vesk {

std::string sessionLabel(const ConsoleState& state);
bool startAvailable(const ConsoleState& state);
const std::vector<DNSActivityEvent>& dnsActivityEvents(const ConsoleState& state);
bool profileSelectionLocked(const ConsoleState& state);
std::string helperStatusText(const ConsoleState& state);
// The device interface picker's label of candidate `name`.
std::string interfaceLabel(const OperatorPreflightSnapshot& preflight, const std::string& name);

bool isSessionStartInProgress(const ConsoleState& state);
bool isControlledPathActive(const ConsoleState& state);
std::optional<BadgeView> sessionPresentationBadge(const ConsoleState& state);
// The next session's policy, from the selected profile key.
OperatorProfileEffect profileEffect(const ConsoleState& state);
// The retained session's effect when one is retained, otherwise `profileEffect`.
OperatorProfileEffect displayedProfileEffect(const ConsoleState& state);
std::string sessionHeaderDetail(const ConsoleState& state);
Tint sessionHeaderTint(const ConsoleState& state);

std::string modeLabel(ProfileEffectMode mode);
ColorRole modeColor(ProfileEffectMode mode);
ColorRole modeChipTextColor(ProfileEffectMode mode);

std::string connectionDeviceValue(const ConsoleState& state);
std::string connectionInterfaceValue(const ConsoleState& state);
std::string operatorLifecycleLabel(const ConsoleState& state);
std::string lifecycleSymbol(OperatorLifecycleState lifecycle);

std::string macReadiness(const ConsoleState& state);
std::string upstreamReadiness(const ConsoleState& state);
std::string sharingReadiness(const ConsoleState& state);
std::string dnsReadiness(const ConsoleState& state);
std::string pfReadiness(const ConsoleState& state);
std::optional<SessionCaptureMetadata> captureMetadata(const ConsoleState& state);
std::string overviewStatusText(const ConsoleState& state);

}  // namespace vesk
