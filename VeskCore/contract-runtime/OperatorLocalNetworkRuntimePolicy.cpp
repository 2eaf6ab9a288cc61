/*
 * Builds a local-network policy by one of two routes and renders it as environment text. Both
 * routes check their whole input before a policy object exists, and each refusal gives the same
 * error, so a caller learns that the input was refused but not which check refused it. The
 * built-in route tidies observed resolvers and bindings before counting them, while the signed
 * route counts and copies the document's lists untouched. What either route stores is later joined
 * into strings by runtimeEnvironment, which does no checking of its own.
 */
#include "VeskCore/contract-runtime/OperatorLocalNetworkRuntimePolicy.hpp"

#include <algorithm>

#include "VeskCore/contract/IPv4NetworkChecks.hpp"
#include "VeskCore/contract/OperatorHelperXPCContract.hpp"
#include "VeskCore/contract-runtime/RuntimeEnvironmentText.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/signed-profiles/VerifiedSignedProfile.hpp"

namespace vesk {

namespace {

// These limits are inclusive. The built-in route applies them after duplicates are gone, the
// signed route to the raw lists.
constexpr std::size_t maximumResolvers = 8;
constexpr std::size_t maximumRouteBindings = 32;
constexpr std::size_t maximumSelectedCIDRs = 32;
constexpr std::size_t maximumDomainSuffixes = 32;

// Sorting has to come first because std::unique drops only neighbouring equals: a, b, a would
// otherwise keep both a entries.
template <class T>
void sortAndDeduplicate(std::vector<T>& items) {
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
}

// True for an empty list, as std::all_of is, so callers rule out emptiness with countWithin
// beforehand.
template <class Predicate>
bool all(const std::vector<std::string>& items, Predicate predicate) {
    return std::all_of(items.begin(), items.end(), [&](const std::string& item) { return predicate(item); });
}

// Zero is refused as well as excess: with a maximum of 8, counts 1 and 8 pass while 0 and 9 fail.
bool countWithin(std::size_t count, std::size_t maximum) { return count >= 1 && count <= maximum; }

}  // namespace

// The order matters beyond display, since the profile hash is computed over these entries joined
// in sequence.
const std::vector<std::string>& OperatorLocalNetworkRuntimePolicy::builtInRFC1918CIDRs() {
    static const std::vector<std::string> cidrs{"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"};
    return cidrs;
}

const std::string& OperatorLocalNetworkRuntimePolicy::builtInRFC1918ProfileHash() {
    // The descriptor names the profile with a version tag and its networks in
    // order, so a change to either gives the built-in profile a new identity.
    static const std::string hash = StableHash::hashString(
        "vesk.local-network-rfc1918.v1|" + runtime_environment::joined(builtInRFC1918CIDRs(), "|"));
    return hash;
}

bool OperatorLocalNetworkRuntimePolicy::isSafeCIDR(std::string_view text) { return IPv4NetworkChecks::isSafeCIDR(text); }
bool OperatorLocalNetworkRuntimePolicy::isUsableResolverIPv4(std::string_view text) {
    return IPv4NetworkChecks::isUsableResolverIPv4(text);
}
bool OperatorLocalNetworkRuntimePolicy::isRFC1918IPv4(std::string_view text) {
    return IPv4NetworkChecks::isRFC1918IPv4(text);
}
bool OperatorLocalNetworkRuntimePolicy::isBuiltInRFC1918CIDR(std::string_view text) {
    return IPv4NetworkChecks::isBuiltInRFC1918CIDR(text);
}
bool OperatorLocalNetworkRuntimePolicy::isSafeDomainSuffix(std::string_view text) {
    return IPv4NetworkChecks::isSafeDomainSuffix(text);
}

// Takes both lists by value, so sorting and deduplicating them in place leaves the caller's copies
// alone. Counting follows deduplication: nine resolvers of which two are equal become eight and
// pass.
Result<OperatorLocalNetworkRuntimePolicy, OperatorRuntimeLaunchPlanError> OperatorLocalNetworkRuntimePolicy::builtInRFC1918(
    std::vector<std::string> resolverAddresses, std::vector<OperatorLocalRouteBinding> routeBindings) {
    constexpr auto refused = OperatorRuntimeLaunchPlanError::localPolicyNotAuthorized;
    sortAndDeduplicate(resolverAddresses);
    sortAndDeduplicate(routeBindings);
    if (!countWithin(resolverAddresses.size(), maximumResolvers)) return fail(refused);
    if (!all(resolverAddresses, IPv4NetworkChecks::isRFC1918IPv4)) return fail(refused);
    // Each binding was checked when it was made.
    if (!countWithin(routeBindings.size(), maximumRouteBindings)) return fail(refused);

    OperatorLocalNetworkRuntimePolicy policy;
    policy.profileID_ = std::string(OperatorHelperXPCContract::localNetworkRFC1918ProfileID);
    policy.profileVersion_ = 1;
    policy.profileHash_ = builtInRFC1918ProfileHash();
    policy.trustTier_ = OperatorTrustTier::builtIn;
    // All three blocks are selected whichever networks the bindings cover. The suffix list is left
    // empty on this route.
    policy.selectedCIDRs_ = builtInRFC1918CIDRs();
    policy.resolverAddresses_ = std::move(resolverAddresses);
    policy.routeBindings_ = std::move(routeBindings);
    return policy;
}

Result<OperatorLocalNetworkRuntimePolicy, OperatorRuntimeLaunchPlanError>
OperatorLocalNetworkRuntimePolicy::make(const VerifiedSignedProfile& verifiedProfile) {
    constexpr auto refused = OperatorRuntimeLaunchPlanError::localPolicyNotAuthorized;
    const SignedProfileDocument& document = verifiedProfile.document;
    const SignedProfilePolicy& p = document.policy;
    // An exact match, so the built-in tier is refused here too, not just the less trusted ones.
    if (verifiedProfile.trustTier != OperatorTrustTier::official) return fail(refused);
    if (p.mode != ProfileEffectMode::localSelectedNetworks) return fail(refused);
    if (p.dnsRole != DNSRole::enforcement) return fail(refused);
    if (p.allowsAllIPv4) return fail(refused);
    if (!p.ipv6Blocked) return fail(refused);
    // All three counts before any entry.
    if (!countWithin(p.selectedCIDRs.size(), maximumSelectedCIDRs) ||
        !countWithin(p.resolverAddresses.size(), maximumResolvers) ||
        !countWithin(p.domainSuffixes.size(), maximumDomainSuffixes))
        return fail(refused);
    // One unacceptable entry refuses the whole profile; nothing is filtered out to rescue the
    // rest.
    if (!all(p.selectedCIDRs, IPv4NetworkChecks::isSafeCIDR)) return fail(refused);
    if (!all(p.resolverAddresses, IPv4NetworkChecks::isUsableResolverIPv4)) return fail(refused);
    if (!all(p.domainSuffixes, IPv4NetworkChecks::isSafeDomainSuffix)) return fail(refused);

    OperatorLocalNetworkRuntimePolicy policy;
    policy.profileID_ = document.profileID;
    policy.profileVersion_ = document.version;
    // Taken over from the verified profile, not recomputed from the document.
    policy.profileHash_ = verifiedProfile.profileHash;
    policy.trustTier_ = OperatorTrustTier::official;
    // Copied with order and repeats intact. Repeats therefore use up the limit: 33 networks are
    // refused even if two are equal.
    policy.selectedCIDRs_ = p.selectedCIDRs;
    policy.resolverAddresses_ = p.resolverAddresses;
    policy.domainSuffixes_ = p.domainSuffixes;
    return policy;
}

// All five keys are present for either kind of policy; an empty list gives an empty value, not a
// missing key.
std::map<std::string, std::string> OperatorLocalNetworkRuntimePolicy::runtimeEnvironment() const {
    std::vector<std::string> bindings;
    bindings.reserve(routeBindings_.size());
    for (const OperatorLocalRouteBinding& binding : routeBindings_)
        bindings.push_back(binding.cidr() + "@" + binding.interfaceName());
    return {
        {"VESK_LOCAL_SELECTED_CIDRS", runtime_environment::joined(selectedCIDRs_, ",")},
        {"VESK_LOCAL_RESOLVERS", runtime_environment::joined(resolverAddresses_, ",")},
        {"VESK_LOCAL_DOMAIN_SUFFIXES", runtime_environment::joined(domainSuffixes_, ",")},
        {"VESK_LOCAL_PROFILE_HASH", profileHash_},
        {"VESK_LOCAL_ROUTE_BINDINGS", runtime_environment::joined(bindings, ",")},
    };
}

}  // namespace vesk
