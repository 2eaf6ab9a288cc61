/*
 * Brings signed profile models into their held order, whether they are built in code or decoded
 * from JSON. The make functions and the jsonDidDecode hooks share the same sorting, so both routes
 * give lists that compare equal position by position. Ports are the exception: only
 * ServiceAllowlistRule::make normalises them, and decoded rules keep theirs as written. The JSON
 * coders for the four model types are defined at the end.
 */
#include "VeskCore/signed-profiles/SignedProfileDocument.hpp"

#include <algorithm>

#include "VeskCore/foundations/ProfileTextOrder.hpp"

namespace vesk {
namespace {

// std::unique removes only neighbouring repeats, so the sort has to come first: {443, 80, 443}
// becomes {80, 443, 443} and then {80, 443}.
std::vector<std::int64_t> distinctAscending(std::vector<std::int64_t> ports) {
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

// Computes each rule's sort key once, sorts the pairs and moves the rules back. The sort is
// stable, so rules with equal names keep their given order.
void sortRulesByName(std::vector<ServiceAllowlistRule>& rules) {
    std::vector<std::pair<std::string, ServiceAllowlistRule>> keyed;
    keyed.reserve(rules.size());
    // The key is read from the name before the rule is moved: std::move is only a cast, and the
    // move itself happens inside emplace_back, after both arguments are evaluated.
    for (ServiceAllowlistRule& rule : rules) keyed.emplace_back(profileText::sortKey(rule.name), std::move(rule));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    rules.clear();
    for (auto& [key, rule] : keyed) rules.push_back(std::move(rule));
}

// The one place that defines the held order of a policy. A new list that must be held sorted
// belongs here, so that building and decoding stay in step. The ports inside the rules are left
// alone.
void sortPolicyLists(SignedProfilePolicy& policy) {
    profileText::sort(policy.selectedCIDRs);
    profileText::sort(policy.resolverAddresses);
    profileText::sort(policy.domainSuffixes);
    sortRulesByName(policy.serviceRules);
}

}  // namespace

ServiceAllowlistRule ServiceAllowlistRule::make(std::string name, std::vector<std::int64_t> tcpPorts,
                                                std::vector<std::int64_t> udpPorts) {
    // Brace initialisation of the struct skips this normalising, so code that needs distinct,
    // ascending ports has to go through make.
    return ServiceAllowlistRule{std::move(name), distinctAscending(std::move(tcpPorts)),
                                distinctAscending(std::move(udpPorts))};
}

ServiceAllowlistRule ServiceAllowlistRule::webDefault(std::string name) {
    return make(std::move(name), {80, 443}, {443});
}

SignedProfilePolicy SignedProfilePolicy::make(ProfileEffectMode mode, DNSRole dnsRole, bool allowsAllIPv4,
                                              std::vector<std::string> selectedCIDRs,
                                              std::vector<std::string> resolverAddresses,
                                              std::vector<std::string> domainSuffixes,
                                              std::vector<ServiceAllowlistRule> serviceRules, bool ipv6Blocked) {
    SignedProfilePolicy policy{mode,
                               dnsRole,
                               allowsAllIPv4,
                               std::move(selectedCIDRs),
                               std::move(resolverAddresses),
                               std::move(domainSuffixes),
                               std::move(serviceRules),
                               ipv6Blocked};
    // Sorting works on the finished policy, so the caller may pass the lists in any order.
    sortPolicyLists(policy);
    return policy;
}

// Runs on a policy whose fields are already filled in. It only reorders and returns no message, so
// it never turns a decoded policy away.
std::optional<std::string> jsonDidDecode(SignedProfilePolicy& policy) {
    sortPolicyLists(policy);
    return std::nullopt;
}

SignedProfileDocument SignedProfileDocument::make(std::int64_t schemaVersion, std::string profileID,
                                                  std::int64_t version, std::string displayName,
                                                  std::string expiresAt, std::vector<std::string> requiredCapabilities,
                                                  SignedProfilePolicy policy, SignedProfileSigner signer,
                                                  std::string signature) {
    // Only the capabilities are sorted here. The policy is stored as given, so one filled in by
    // hand rather than by SignedProfilePolicy::make stays unsorted.
    profileText::sort(requiredCapabilities);
    return SignedProfileDocument{schemaVersion,
                                 std::move(profileID),
                                 version,
                                 std::move(displayName),
                                 std::move(expiresAt),
                                 std::move(requiredCapabilities),
                                 std::move(policy),
                                 std::move(signer),
                                 std::move(signature)};
}

// The nested policy has its own hook, so only the document's own list is handled here.
std::optional<std::string> jsonDidDecode(SignedProfileDocument& document) {
    profileText::sort(document.requiredCapabilities);
    return std::nullopt;
}

// Each line matches a VESK_DECLARE_CODER in the header; a new model type needs both.
VESK_DEFINE_CODER(ServiceAllowlistRule)
VESK_DEFINE_CODER(SignedProfilePolicy)
VESK_DEFINE_CODER(SignedProfileSigner)
VESK_DEFINE_CODER(SignedProfileDocument)

}  // namespace vesk
