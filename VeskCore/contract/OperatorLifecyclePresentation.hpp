#pragma once
// The operator product model's lifecycle: the coarse state shown to the
// operator, the rule deriving it, and whether a running session may continue
// given the Internet Sharing state.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorBlocker.hpp"
#include "VeskCore/contract/OperatorInternetSharingState.hpp"
#include "VeskCore/contract/OperatorSessionLifecycle.hpp"
#include "VeskCore/contract/OperatorTeardownTruth.hpp"
#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

struct OperatorProductSchema {
    OperatorProductSchema() = delete;
    static constexpr std::string_view version = "vesk.operator-product.v1";
};

VESK_ENUM_RAW(OperatorLifecycleState,
              (off, "off"),
              (preflight, "preflight"),
              (ready, "ready"),
              (blocked, "blocked"),
              (starting, "starting"),
              (active, "active"),
              (stopping, "stopping"),
              (stopped, "stopped"),
              (indeterminate, "indeterminate"))

struct OperatorLifecyclePresentation {
    OperatorLifecyclePresentation() = delete;
    // First rule that applies: an unverified teardown is indeterminate; an
    // unreachable helper or any blocker is blocked; an active session (even
    // an empty identifier) is active; a verified teardown is stopped; else ready.
    static OperatorLifecycleState state(bool helperReachable, const std::vector<OperatorBlocker>& blockers,
                                        const std::optional<std::string>& activeSessionID,
                                        const std::optional<OperatorTeardownTruth>& teardown);
};

// Not encoded; no raw values.
enum class OperatorActiveSessionSafetyDecision { continueSession, emergencyIsolationRequired };

struct OperatorActiveSessionSafety {
    OperatorActiveSessionSafety() = delete;
    // A session whose runtime still runs (starting, awaiting lease, active,
    // stopping) must be isolated unless Internet Sharing reads inactive.
    static OperatorActiveSessionSafetyDecision decision(OperatorSessionLifecycle lifecycle,
                                                        OperatorInternetSharingState internetSharingState);
};

}  // namespace vesk
