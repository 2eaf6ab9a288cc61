// Any bytes: a document that decodes as a session plan re-encodes, in both
// forms, to text that decodes to an equal plan, and its readiness at a fixed
// time runs (evaluating any packet it carries) and lists each blocker once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSessionPlan.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vesk::OwnedRoutingSessionPlan;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto plan = vesk::json::decode<OwnedRoutingSessionPlan>(text);
    if (!plan) return 0;

    for (const vesk::json::Form& form : {vesk::json::standardForm, vesk::json::stableForm}) {
        auto encoded = vesk::json::encode(*plan, form);
        require(encoded.ok());
        auto again = vesk::json::decode<OwnedRoutingSessionPlan>(*encoded, form);
        require(again.ok() && *again == *plan);
    }

    static const vesk::Date now = *vesk::parseInternetDateTime("2026-12-13T21:30:00Z");
    const auto blockers = plan->readiness(now, std::nullopt).blockers;
    for (auto it = blockers.begin(); it != blockers.end(); ++it) require(std::find(it + 1, blockers.end(), *it) == blockers.end());
    require(blockers.empty() || plan->evidence.interfaceBindingAttestation.has_value() ||
            blockers.end() != std::find(blockers.begin(), blockers.end(),
                                        vesk::OwnedRoutingReadinessBlocker::interfaceBindingAttestationMissing));
    // Without its nonce no packet is this plan's.
    require(!plan->evidence.interfaceBindingAttestation ||
            blockers.end() != std::find(blockers.begin(), blockers.end(),
                                        vesk::OwnedRoutingReadinessBlocker::interfaceBindingAttestationNotForPlan));
    require(!plan->canInheritTrust(*plan) && !plan->invalidated(plan->controlledInterface) &&
            plan->matchesSameSessionClaim(*plan));
    return 0;
}
