#pragma once
// What must hold on the Mac while a session is active, and one departure from
// it. The drift vocabulary is shared by emergency isolation plans, PF residual
// differences, transition payloads and verify results; whoever observes a
// drift builds the record.

#include <optional>
#include <string>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

struct ExpectedState {
    bool emergencyDenyArmed = false;
    std::optional<std::string> serviceAllowlistHash;     // absent when no allowlist is expected
    std::optional<std::string> controlledInterfaceName;  // absent when there is no controlled interface
    bool ownedRoutingRequired = false;
    bool ipv6Blocked = false;

    bool operator==(const ExpectedState&) const = default;
};
VESK_FIELDS(ExpectedState, emergencyDenyArmed, serviceAllowlistHash, controlledInterfaceName, ownedRoutingRequired,
            ipv6Blocked)
VESK_DECLARE_CODER(ExpectedState)

// What drifted; raw values are the case names.
VESK_ENUM(DriftKind, pfDisabled, pfRulesChanged, downstreamDisappeared, deviceDisconnected, controlledInterfaceRecreated,
          unexpectedInterface, routeChanged, dnsChanged, vpnOrProxyChanged, ipv6Enabled)

// Not ordered: a warning is not "less" than a critical drift.
VESK_ENUM(DriftSeverity, warning, critical)

// Severity and failClosedRequired are stored as given; neither implies the other.
struct StateDrift {
    DriftKind kind = DriftKind::pfDisabled;
    DriftSeverity severity = DriftSeverity::warning;
    std::string message;  // shown to the operator
    bool failClosedRequired = false;

    bool operator==(const StateDrift&) const = default;
};
VESK_FIELDS(StateDrift, kind, severity, message, failClosedRequired)
VESK_DECLARE_CODER(StateDrift)

}  // namespace vesk
