/*
 * Turns a verified signed profile into the resolver, suffix and port lists of a service-allowlist
 * session and writes them out as environment text. make runs its checks before it fills anything,
 * so no half-filled policy leaves it, and each refusal carries the same error. After the checks it
 * fills a missing suffix or rule list from the other one. runtimeEnvironment formats the stored
 * lists as they are and checks nothing again.
 */
#include "VeskCore/contract-runtime/OperatorServiceAllowlistRuntimePolicy.hpp"

#include <algorithm>

#include "VeskCore/contract/IPv4NetworkChecks.hpp"
#include "VeskCore/contract-runtime/RuntimeEnvironmentText.hpp"
#include "VeskCore/signed-profiles/VerifiedSignedProfile.hpp"

namespace vesk {

namespace {

constexpr std::size_t maximumResolvers = 8;
// Suffixes and rules together: each becomes DNS gate and PF table entries.
constexpr std::size_t maximumNamedEntries = 32;

// The 64-bit parameter lets 65536 reach the comparison as it is; in 16 bits it would wrap to 0.
bool isPort(std::int64_t port) { return port >= 1 && port <= 65535; }

bool isAcceptableRule(const ServiceAllowlistRule& rule) {
    if (!IPv4NetworkChecks::isSafeDomainSuffix(rule.name)) return false;
    // all_of is true for an empty list, so without this line a rule with no ports at all would
    // pass. One empty list beside a filled one is fine.
    if (rule.tcpPorts.empty() && rule.udpPorts.empty()) return false;
    return std::all_of(rule.tcpPorts.begin(), rule.tcpPorts.end(), isPort) &&
           std::all_of(rule.udpPorts.begin(), rule.udpPorts.end(), isPort);
}

// Both bars are written even when a port list is empty, so the three fields keep their places: TCP
// 443 alone ends in "|t443|", UDP 123 alone in "||u123".
std::string ruleText(const ServiceAllowlistRule& rule) {
    std::string text = rule.name + "|";
    for (std::size_t i = 0; i < rule.tcpPorts.size(); ++i) text += (i > 0 ? ",t" : "t") + std::to_string(rule.tcpPorts[i]);
    text += "|";
    for (std::size_t i = 0; i < rule.udpPorts.size(); ++i) text += (i > 0 ? ",u" : "u") + std::to_string(rule.udpPorts[i]);
    return text;
}

}  // namespace

Result<OperatorServiceAllowlistRuntimePolicy, OperatorRuntimeLaunchPlanError> OperatorServiceAllowlistRuntimePolicy::make(
    const VerifiedSignedProfile& verifiedProfile) {
    constexpr auto refused = OperatorRuntimeLaunchPlanError::servicePolicyNotAuthorized;
    const SignedProfileDocument& document = verifiedProfile.document;
    const SignedProfilePolicy& p = document.policy;
    if (verifiedProfile.trustTier != OperatorTrustTier::official) return fail(refused);
    if (p.mode != ProfileEffectMode::serviceAllowlist) return fail(refused);
    if (p.dnsRole != DNSRole::enforcement) return fail(refused);
    if (p.allowsAllIPv4) return fail(refused);
    if (!p.selectedCIDRs.empty()) return fail(refused);
    if (!p.ipv6Blocked) return fail(refused);
    if (p.resolverAddresses.empty() || p.resolverAddresses.size() > maximumResolvers) return fail(refused);
    // Counted before a missing list is filled in: 32 suffixes without rules pass, though the
    // policy then holds 32 suffixes and 32 rules.
    const std::size_t namedEntries = p.domainSuffixes.size() + p.serviceRules.size();
    if (namedEntries < 1 || namedEntries > maximumNamedEntries) return fail(refused);
    for (const std::string& resolver : p.resolverAddresses)
        if (!IPv4NetworkChecks::isUsableResolverIPv4(resolver)) return fail(refused);
    for (const std::string& suffix : p.domainSuffixes)
        if (!IPv4NetworkChecks::isSafeDomainSuffix(suffix)) return fail(refused);
    for (const ServiceAllowlistRule& rule : p.serviceRules)
        if (!isAcceptableRule(rule)) return fail(refused);

    OperatorServiceAllowlistRuntimePolicy policy;
    policy.profileID_ = document.profileID;
    policy.profileVersion_ = document.version;
    policy.profileHash_ = verifiedProfile.profileHash;
    policy.trustTier_ = OperatorTrustTier::official;
    policy.resolverAddresses_ = p.resolverAddresses;
    // If the profile has both lists, neither is extended: rule names do not join the suffixes, and
    // the suffixes get no web rule.
    if (!p.domainSuffixes.empty()) {
        policy.domainSuffixes_ = p.domainSuffixes;
    } else {
        for (const ServiceAllowlistRule& rule : p.serviceRules) policy.domainSuffixes_.push_back(rule.name);
    }
    if (!p.serviceRules.empty()) {
        policy.serviceRules_ = p.serviceRules;
    } else {
        // Suffix-only profiles (schema version 1) reach their services on the web ports.
        for (const std::string& suffix : p.domainSuffixes)
            policy.serviceRules_.push_back(ServiceAllowlistRule::webDefault(suffix));
    }
    return policy;
}

std::map<std::string, std::string> OperatorServiceAllowlistRuntimePolicy::runtimeEnvironment() const {
    std::vector<std::string> rules;
    rules.reserve(serviceRules_.size());
    for (const ServiceAllowlistRule& rule : serviceRules_) rules.push_back(ruleText(rule));
    // Rules are joined by ";" because "," already separates the ports within a rule.
    return {
        {"VESK_SERVICE_RESOLVERS", runtime_environment::joined(resolverAddresses_, ",")},
        {"VESK_SERVICE_DOMAIN_SUFFIXES", runtime_environment::joined(domainSuffixes_, ",")},
        {"VESK_SERVICE_RULES", runtime_environment::joined(rules, ";")},
        {"VESK_SERVICE_PROFILE_HASH", profileHash_},
    };
}

}  // namespace vesk
