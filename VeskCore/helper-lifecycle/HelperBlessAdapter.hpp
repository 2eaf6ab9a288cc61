#pragma once
// Shapes a prepared plan into the request a caller hands to the system's
// privileged-helper bless service, after checking the plan's shapes and
// relations again on its own, whatever produced it. Pure; calls no service.

#include <optional>
#include <string>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/helper-lifecycle/HelperLifecycleCoordinator.hpp"

namespace vesk {

VESK_ENUM(HelperBlessRequestCase, install, update)

// The plan's thirteen values, copied one to one; made only by the adapter.
class HelperBlessPlanBinding {
public:
    HelperLifecycleOperation operation() const { return plan_.operation(); }
    const std::string& idempotencyKey() const { return plan_.idempotencyKey(); }
    const std::string& candidateDigest() const { return plan_.candidateDigest(); }
    const std::string& configurationDigest() const { return plan_.configurationDigest(); }
    const std::string& divezeravaHelperBinding() const { return plan_.divezeravaHelperBinding(); }
    const HelperLifecycleIdentity& identity() const { return plan_.identity(); }
    const std::optional<CanonicalHelperBuild>& priorBuild() const { return plan_.priorBuild(); }
    const CanonicalHelperBuild& proposedBuild() const { return plan_.proposedBuild(); }
    const std::string& inventoryFingerprint() const { return plan_.inventoryFingerprint(); }
    const std::string& authorizationGrantID() const { return plan_.authorizationGrantID(); }
    const std::string& authorizationScopeCandidateDigest() const { return plan_.authorizationScopeCandidateDigest(); }
    const std::string& authorizationScopeDivezeravaIdentityBinding() const {
        return plan_.authorizationScopeDivezeravaIdentityBinding();
    }
    const std::string& planDigest() const { return plan_.planDigest(); }

    bool operator==(const HelperBlessPlanBinding&) const = default;

private:
    friend class HelperBlessAdapter;
    explicit HelperBlessPlanBinding(HelperLifecyclePreparedPlan plan) : plan_(std::move(plan)) {}
    HelperLifecyclePreparedPlan plan_;
};

struct HelperBlessAdapterRequest {
    HelperBlessRequestCase requestCase;
    HelperBlessPlanBinding binding;
    bool operator==(const HelperBlessAdapterRequest&) const = default;
};

VESK_ENUM(HelperBlessAdapterRefusal, malformedPreparedPlanBinding)

// `prepared` holds the request; otherwise `refused` holds the one refusal.
struct HelperBlessRequestPreparation {
    std::optional<HelperBlessAdapterRequest> prepared;
    std::optional<HelperBlessAdapterRefusal> refused;
    bool operator==(const HelperBlessRequestPreparation&) const = default;
};

class HelperBlessAdapter {
public:
    // Never fails: a plan that breaks any shape or relation is refused with
    // `malformedPreparedPlanBinding`. No digest is recomputed.
    static HelperBlessRequestPreparation prepare(const HelperLifecyclePreparedPlan& plan);
};

}  // namespace vesk
