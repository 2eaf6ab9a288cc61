#pragma once
// Turns the helper's read of the NAT preference (macOS Internet Sharing) into
// a sharing state. A session may only run while sharing is off, so anything
// that cannot be read as plainly off or plainly on is unknown, which callers
// treat as a blocker. Runs no process and reads no file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VeskCore/contract/OperatorInternetSharingState.hpp"

namespace vesk {

struct OperatorInternetSharingProbeObservation {
    OperatorInternetSharingState state = OperatorInternetSharingState::unknown;
    // Present exactly when `state` is unknown: OperatorInternetSharingProbe::unverifiedDetail.
    std::optional<std::string> blockerDetail;

    bool operator==(const OperatorInternetSharingProbeObservation&) const = default;
};

// A type without instances.
struct OperatorInternetSharingProbe {
    OperatorInternetSharingProbe() = delete;

    static constexpr std::string_view unverifiedDetail =
        "macOS Internet Sharing setting could not be verified; Start remains blocked.";

    // The state read from the preference read's exit status and output, with
    // the detail when it is unknown. Never fails.
    static OperatorInternetSharingProbeObservation observe(std::int32_t legacyPreferenceStatus,
                                                           std::string_view legacyPreferenceOutput);

private:
    static OperatorInternetSharingState legacyPreference(std::int32_t status, std::string_view output);
};

}  // namespace vesk
