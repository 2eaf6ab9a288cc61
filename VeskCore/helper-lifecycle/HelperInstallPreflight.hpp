#pragma once
// Whether the console may ask the system to install its privileged helper:
// it must run from an application bundle, its information list must name a
// resolved signing requirement for the helper, and the bundle must embed the
// helper executable. Pure: the caller gathers the three facts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

// Raw value is the case name; declaration order is the reporting order.
VESK_ENUM(OperatorHelperInstallationBlocker, divezeravaIsNotApplicationBundle, privilegedHelperRequirementMissing,
          privilegedHelperRequirementUnresolved, embeddedHelperMissing)

// The sentence the operator sees for one blocker.
std::string_view operatorMessage(OperatorHelperInstallationBlocker blocker);

struct OperatorHelperInstallationReadiness {
    std::vector<OperatorHelperInstallationBlocker> blockers;

    bool canRequestInstallation() const { return blockers.empty(); }
    // The ready sentence, or the blockers' sentences joined by single spaces.
    std::string operatorMessage() const;

    bool operator==(const OperatorHelperInstallationReadiness&) const = default;
};

namespace OperatorHelperInstallationPreflight {

inline constexpr std::string_view readyMessage = "Signed helper package is ready for the macOS authorization request.";

// The readiness for the three facts, blockers in declaration order. A blank
// requirement counts as missing; one holding a build placeholder as unresolved.
OperatorHelperInstallationReadiness evaluate(bool divezeravaIsApplicationBundle,
                                             const std::optional<std::string>& privilegedHelperRequirement,
                                             bool embeddedHelperIsExecutable);

}  // namespace OperatorHelperInstallationPreflight

}  // namespace vesk
