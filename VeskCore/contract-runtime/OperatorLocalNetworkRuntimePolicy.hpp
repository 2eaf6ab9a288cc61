#pragma once
// The checked policy of a local-network session, as the helper hands it to
// the session runtime script: the private networks the device may reach, the
// resolvers it may ask, the name suffixes it may resolve and, for the built-in
// profile, the Mac interfaces that route those networks. It comes either from
// the built-in RFC 1918 profile with what the helper just observed on the Mac,
// or from a verified official signed profile of mode local_selected_networks.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/contract-runtime/OperatorLocalRouteBinding.hpp"
#include "VeskCore/contract-runtime/OperatorRuntimeLaunchPlanError.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

struct VerifiedSignedProfile;

class OperatorLocalNetworkRuntimePolicy {
public:
    // The three RFC 1918 blocks, in this order.
    static const std::vector<std::string>& builtInRFC1918CIDRs();
    // SHA-256 (hex) of "vesk.local-network-rfc1918.v1|10.0.0.0/8|172.16.0.0/12|192.168.0.0/16":
    // the identity of the built-in profile wherever a receipt is checked.
    static const std::string& builtInRFC1918ProfileHash();

    // The address and network checks that judge policy content (one definition, IPv4NetworkChecks).
    static bool isSafeCIDR(std::string_view text);
    static bool isUsableResolverIPv4(std::string_view text);
    static bool isRFC1918IPv4(std::string_view text);
    static bool isBuiltInRFC1918CIDR(std::string_view text);
    static bool isSafeDomainSuffix(std::string_view text);

    // The built-in profile: resolvers and bindings deduplicated and sorted;
    // localPolicyNotAuthorized unless 1 to 8 resolvers, each an RFC 1918
    // address, and 1 to 32 bindings remain.
    static Result<OperatorLocalNetworkRuntimePolicy, OperatorRuntimeLaunchPlanError> builtInRFC1918(
        std::vector<std::string> resolverAddresses, std::vector<OperatorLocalRouteBinding> routeBindings);

    // A verified signed profile; localPolicyNotAuthorized unless it is an
    // official local_selected_networks enforcement profile with IPv6 blocked
    // and acceptable networks, resolvers and suffixes. Lists are kept as the
    // document holds them; there are no route bindings.
    static Result<OperatorLocalNetworkRuntimePolicy, OperatorRuntimeLaunchPlanError> make(
        const VerifiedSignedProfile& verifiedProfile);

    const std::string& profileID() const { return profileID_; }
    std::int64_t profileVersion() const { return profileVersion_; }
    const std::string& profileHash() const { return profileHash_; }
    OperatorTrustTier trustTier() const { return trustTier_; }
    const std::vector<std::string>& selectedCIDRs() const { return selectedCIDRs_; }
    const std::vector<std::string>& resolverAddresses() const { return resolverAddresses_; }
    const std::vector<std::string>& domainSuffixes() const { return domainSuffixes_; }
    const std::vector<OperatorLocalRouteBinding>& routeBindings() const { return routeBindings_; }

    // The VESK_LOCAL_ keys of the session runtime script's environment.
    std::map<std::string, std::string> runtimeEnvironment() const;

    bool operator==(const OperatorLocalNetworkRuntimePolicy&) const = default;

private:
    friend struct RuntimePolicyTestAccess;
    OperatorLocalNetworkRuntimePolicy() = default;

    std::string profileID_;
    std::int64_t profileVersion_ = 0;
    std::string profileHash_;
    OperatorTrustTier trustTier_ = OperatorTrustTier::builtIn;
    std::vector<std::string> selectedCIDRs_;
    std::vector<std::string> resolverAddresses_;
    std::vector<std::string> domainSuffixes_;
    std::vector<OperatorLocalRouteBinding> routeBindings_;
};

}  // namespace vesk
