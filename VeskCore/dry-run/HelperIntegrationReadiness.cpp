/*
 * Turns a state-manager evaluation and the published helper contract into a sealed readiness
 * record. The contract is first reduced to three facts, which are then combined with values copied
 * from the evaluation and with fixed decisions. The hash is computed last and can be recomputed
 * later to detect a changed field.
 */
#include "VeskCore/dry-run/HelperIntegrationReadiness.hpp"

#include <algorithm>
#include <set>

#include "VeskCore/network-state/SealHash.hpp"

namespace vesk {

Result<std::string, json::EncodeError> HelperIntegrationReadiness::recomputedReadinessHash() const {
    return hashWithoutSeal(*this, "readinessHash");
}

bool HelperIntegrationReadiness::readinessHashValid() const {
    return sealMatches(recomputedReadinessHash(), readinessHash);
}

namespace HelperIntegrationReadinessBuilder {

ContractFacts contractFacts(const std::vector<HelperTransitionSpec>& contractRows,
                            const std::vector<std::string>& forbiddenAPIs, const HelperContractManifest& manifest) {
    // A set, so several rows for one transition count once.
    std::set<HelperTransition> covered;
    for (const auto& row : contractRows) covered.insert(row.transition);
    const auto every = allCases<HelperTransition>();
    ContractFacts facts;
    // Equality, not a count: a single transition without a row makes this false.
    facts.finiteTransitionOnly = covered == std::set<HelperTransition>(every.begin(), every.end());
    facts.arbitraryCommandAPIForbidden =
        std::find(forbiddenAPIs.begin(), forbiddenAPIs.end(), "RunCommand") != forbiddenAPIs.end();
    // All three parts must hold. The numbers are compared exactly, 2000 ms times 3 misses being 6
    // seconds, so even a shorter interval turns this false until the constants here are changed
    // too.
    facts.failClosedOnLeaseExpiry = manifest.heartbeatIntervalMilliseconds == 2000 &&
                                    manifest.missedHeartbeatThreshold == 3 &&
                                    covered.contains(HelperTransition::emergencyIsolation);
    return facts;
}

Result<HelperIntegrationReadiness, json::EncodeError> makeReadiness(const StateManagerRuntimeEvaluation& evaluation) {
    const auto facts =
        contractFacts(HelperContract::transitionSpecs(), HelperContract::forbiddenAPIs(), HelperContract::manifest());
    HelperIntegrationReadiness readiness;
    readiness.schemaVersion = std::string(HelperIntegrationSchema::readinessVersion);
    readiness.evaluationHash = evaluation.evaluationHash;
    readiness.helperTransitionPlan = evaluation.helperTransitionPlan;
    readiness.helperInstallAuthorized = false;
    readiness.rootOperationAuthorized = false;
    readiness.finiteTransitionOnly = facts.finiteTransitionOnly;
    readiness.arbitraryCommandAPIForbidden = facts.arbitraryCommandAPIForbidden;
    readiness.staleBindingRejected = evaluation.bindingIssues.empty();
    readiness.failClosedOnLeaseExpiry = facts.failClosedOnLeaseExpiry;
    readiness.signingDecisionRequiredBeforeInstall = true;
    // Has to stay the last assignment: the hash covers the other fields, and setting one
    // afterwards would make readinessHashValid() fail.
    VESK_TRY(readiness.readinessHash, readiness.recomputedReadinessHash());
    return readiness;
}

}  // namespace HelperIntegrationReadinessBuilder

}  // namespace vesk
