#pragma once
// The checked policy of a service-allowlist session, as the helper hands it
// to the session runtime script: the resolvers the device may ask, the name
// suffixes it may resolve, and the named services with the TCP and UDP ports
// that may pass. Built only from a verified official signed profile of mode
// service_allowlist; there is no built-in service allowlist.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/contract-runtime/OperatorRuntimeLaunchPlanError.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/signed-profiles/SignedProfileDocument.hpp"

namespace vesk {

struct VerifiedSignedProfile;

class OperatorServiceAllowlistRuntimePolicy {
public:
    // servicePolicyNotAuthorized unless the profile is an official
    // service_allowlist enforcement profile without networks, with IPv6
    // blocked, 1 to 8 usable resolvers, 1 to 32 suffixes and rules together,
    // safe names and ports 1...65535. A profile without rules gets one web
    // rule (TCP 80, 443; UDP 443) per suffix; one without suffixes gets its
    // rule names as suffixes.
    static Result<OperatorServiceAllowlistRuntimePolicy, OperatorRuntimeLaunchPlanError> make(
        const VerifiedSignedProfile& verifiedProfile);

    const std::string& profileID() const { return profileID_; }
    std::int64_t profileVersion() const { return profileVersion_; }
    const std::string& profileHash() const { return profileHash_; }
    OperatorTrustTier trustTier() const { return trustTier_; }
    const std::vector<std::string>& resolverAddresses() const { return resolverAddresses_; }
    const std::vector<std::string>& domainSuffixes() const { return domainSuffixes_; }
    const std::vector<ServiceAllowlistRule>& serviceRules() const { return serviceRules_; }

    // The VESK_SERVICE_ keys of the session runtime script's environment.
    std::map<std::string, std::string> runtimeEnvironment() const;

    bool operator==(const OperatorServiceAllowlistRuntimePolicy&) const = default;

private:
    friend struct RuntimePolicyTestAccess;
    OperatorServiceAllowlistRuntimePolicy() = default;

    std::string profileID_;
    std::int64_t profileVersion_ = 0;
    std::string profileHash_;
    OperatorTrustTier trustTier_ = OperatorTrustTier::official;
    std::vector<std::string> resolverAddresses_;
    std::vector<std::string> domainSuffixes_;
    std::vector<ServiceAllowlistRule> serviceRules_;
};

}  // namespace vesk
