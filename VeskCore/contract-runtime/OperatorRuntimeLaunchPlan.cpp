/*
 * Turns a start request, a preflight snapshot and the policies into a launch plan, then renders
 * that plan as the script's mode, argument list and DNS policy identity. make runs two gates in a
 * fixed order: authorizesSession, then bindsProfile, which dereferences the profile identifier
 * that the first gate has found present. The plan's fields are filled only when both pass. The
 * rendering methods read no state but those fields, so they rely on the pairing of profile and
 * policy that make enforced.
 */
#include "VeskCore/contract-runtime/OperatorRuntimeLaunchPlan.hpp"

#include <algorithm>

#include "VeskCore/contract/OperatorHelperXPCContract.hpp"

namespace vesk {

namespace {

using Contract = OperatorHelperXPCContract;

// Request, session identifier, preflight and lease.
bool authorizesSession(const OperatorHelperRequest& request, const OperatorPreflightSnapshot& preflight,
                       const std::string& sessionID, std::int64_t leaseTimeoutSeconds) {
    if (request.operation() != OperatorHelperOperation::startSession) return false;
    // bindsProfile and make dereference these optionals without a check of their own, so a request
    // lacking either must stop here.
    if (!request.profileID() || !request.interfaceName()) return false;
    if (!OperatorHelperRequest::isSafeToken(sessionID)) return false;
    if (!preflight.macReady()) return false;
    // An unknown Internet Sharing state refuses as an active one does.
    if (preflight.internetSharingState() != OperatorInternetSharingState::inactive) return false;
    const std::string& phone = *request.interfaceName();
    const std::vector<std::string>& candidates = preflight.phoneInterfaceCandidates();
    // An empty candidate list refuses as well, since find then returns end().
    if (std::find(candidates.begin(), candidates.end(), phone) == candidates.end()) return false;
    const std::optional<std::string>& upstream = preflight.defaultRouteInterface();
    if (!upstream) return false;
    // The name becomes part of the --upstream-interface argument, so an empty text or one like
    // "en0;" is refused.
    if (!OperatorHelperRequest::isRouteInterfaceName(*upstream)) return false;
    if (phone == *upstream) return false;
    return leaseTimeoutSeconds >= OperatorRuntimeLaunchPlan::minimumLeaseTimeoutSeconds &&
           leaseTimeoutSeconds <= OperatorRuntimeLaunchPlan::maximumLeaseTimeoutSeconds;
}

// The policies bind the requested profile.
bool bindsProfile(const OperatorHelperRequest& request,
                  const std::optional<OperatorLocalNetworkRuntimePolicy>& local,
                  const std::optional<OperatorServiceAllowlistRuntimePolicy>& service) {
    const std::string& profileID = *request.profileID();
    const bool hasDocument = request.profileDocumentData().has_value();
    if (profileID == Contract::localNetworkRFC1918ProfileID) {
        if (hasDocument) return false;
        if (!local) return false;
        if (local->profileID() != profileID) return false;
        if (service) return false;
        if (local->trustTier() != OperatorTrustTier::builtIn) return false;
        // The lists are compared element by element: the same networks in another order, or with
        // one more, do not match.
        return local->selectedCIDRs() == OperatorLocalNetworkRuntimePolicy::builtInRFC1918CIDRs();
    }
    // The local-network profile has already returned above, so a built-in that gets this far must
    // come without document or policy.
    if (Contract::isBuiltInRuntimeProfileID(profileID)) return !hasDocument && !local && !service;
    // A signed profile: exactly one policy, and it belongs to the requested profile.
    if (!hasDocument) return false;
    // One policy must carry the requested identifier. The final return then refuses a second one,
    // so a matching service policy beside a foreign local policy still fails.
    if (!(local && local->profileID() == profileID)) {
        if (!(service && service->profileID() == profileID)) return false;
    }
    return !(local && service);
}

}  // namespace

Result<OperatorRuntimeLaunchPlan, OperatorRuntimeLaunchPlanError> OperatorRuntimeLaunchPlan::make(
    OperatorHelperRequest request, OperatorPreflightSnapshot preflight, std::string sessionID,
    std::optional<OperatorLocalNetworkRuntimePolicy> localNetworkPolicy,
    std::optional<OperatorServiceAllowlistRuntimePolicy> serviceAllowlistPolicy, std::int64_t leaseTimeoutSeconds) {
    if (!authorizesSession(request, preflight, sessionID, leaseTimeoutSeconds))
        return fail(OperatorRuntimeLaunchPlanError::preflightNotAuthorized);
    if (!bindsProfile(request, localNetworkPolicy, serviceAllowlistPolicy))
        return fail(OperatorRuntimeLaunchPlanError::localPolicyNotAuthorized);

    // Both gates have passed, so the three optionals dereferenced below hold values.
    OperatorRuntimeLaunchPlan plan;
    plan.sessionID_ = std::move(sessionID);
    plan.profileID_ = *request.profileID();
    plan.phoneInterface_ = *request.interfaceName();
    plan.upstreamInterface_ = *preflight.defaultRouteInterface();
    plan.leaseTimeoutSeconds_ = leaseTimeoutSeconds;
    plan.localNetworkPolicy_ = std::move(localNetworkPolicy);
    plan.serviceAllowlistPolicy_ = std::move(serviceAllowlistPolicy);
    return plan;
}

std::string OperatorRuntimeLaunchPlan::profileMode() const {
    // appleActivation remains for a built-in profile that no branch names. The local-network
    // profile must be tested before localNetworkPolicy_, because it carries such a policy and
    // would otherwise come out as localSelectedNetworks.
    ProfileEffectMode mode = ProfileEffectMode::appleActivation;
    if (profileID_ == Contract::fullInternetIPv4ProfileID)
        mode = ProfileEffectMode::fullInternetIPv4;
    else if (profileID_ == Contract::localNetworkRFC1918ProfileID)
        return std::string(localPrivateNetworksMode);
    else if (serviceAllowlistPolicy_)
        mode = ProfileEffectMode::serviceAllowlist;
    else if (localNetworkPolicy_)
        mode = ProfileEffectMode::localSelectedNetworks;
    return std::string(rawValue(mode));
}

// The session identifier and the policies are not among the arguments; the launch script test
// passes them in the environment.
std::vector<std::string> OperatorRuntimeLaunchPlan::arguments() const {
    return {
        "--operator-session",
        "--profile-mode=" + profileMode(),
        "--profile-id=" + profileID_,
        "--phone-interface=" + phoneInterface_,
        "--upstream-interface=" + upstreamInterface_,
        "--lease-timeout-seconds=" + std::to_string(leaseTimeoutSeconds_),
    };
}

// make lets at most one policy into a plan, so the order of these two checks does not affect the
// result.
std::string OperatorRuntimeLaunchPlan::dnsPolicyIdentity() const {
    if (localNetworkPolicy_) return profileID_ + "-" + localNetworkPolicy_->profileHash();
    if (serviceAllowlistPolicy_) return profileID_ + "-" + serviceAllowlistPolicy_->profileHash();
    return profileID_ + "-builtin";
}

}  // namespace vesk
