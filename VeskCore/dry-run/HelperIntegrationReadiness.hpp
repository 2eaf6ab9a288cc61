#pragma once
// Whether the privileged helper may be integrated, for one state-manager
// evaluation: the two authorizations (never given here) and the safety facts
// of the published helper contract, sealed by its own hash.

#include <optional>
#include <string>
#include <string_view>

#include "VeskCore/network-state/HelperContract.hpp"
#include "VeskCore/network-state/StateManagerRuntime.hpp"

namespace vesk {

namespace HelperIntegrationSchema {
inline constexpr std::string_view readinessVersion = "vesk.helper-integration.readiness.v1";
}  // namespace HelperIntegrationSchema

struct HelperIntegrationReadiness {
    std::string schemaVersion;
    std::string evaluationHash;  // copied from the evaluation, not re-checked
    std::optional<StateManagerHelperTransitionPlan> helperTransitionPlan;
    bool helperInstallAuthorized = false;
    bool rootOperationAuthorized = false;
    bool finiteTransitionOnly = false;          // the contract covers exactly the helper transitions
    bool arbitraryCommandAPIForbidden = false;  // the contract forbids "RunCommand"
    bool staleBindingRejected = false;          // the evaluation has no binding issue
    bool failClosedOnLeaseExpiry = false;       // 2000 ms heartbeat, 3 misses, an isolation transition
    bool signingDecisionRequiredBeforeInstall = false;
    std::string readinessHash;  // stable hash of every other field, written without this key

    Result<std::string, json::EncodeError> recomputedReadinessHash() const;
    bool readinessHashValid() const;

    bool operator==(const HelperIntegrationReadiness&) const = default;
};
VESK_FIELDS(HelperIntegrationReadiness, schemaVersion, evaluationHash, helperTransitionPlan, helperInstallAuthorized,
            rootOperationAuthorized, finiteTransitionOnly, arbitraryCommandAPIForbidden, staleBindingRejected,
            failClosedOnLeaseExpiry, signingDecisionRequiredBeforeInstall, readinessHash)

namespace HelperIntegrationReadinessBuilder {

// The facts of the given contract values.
struct ContractFacts {
    bool finiteTransitionOnly = false;
    bool arbitraryCommandAPIForbidden = false;
    bool failClosedOnLeaseExpiry = false;
};
ContractFacts contractFacts(const std::vector<HelperTransitionSpec>& contractRows,
                            const std::vector<std::string>& forbiddenAPIs, const HelperContractManifest& manifest);

// Against the helper contract; fails only when the stable hash fails.
Result<HelperIntegrationReadiness, json::EncodeError> makeReadiness(const StateManagerRuntimeEvaluation& evaluation);

}  // namespace HelperIntegrationReadinessBuilder

}  // namespace vesk
