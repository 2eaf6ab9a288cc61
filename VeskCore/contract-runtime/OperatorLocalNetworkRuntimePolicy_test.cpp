/*
 * Exercises both ways of building the policy and the environment text each one yields. The
 * built-in tests pass resolver and binding lists directly and look at the tidied result or the
 * error. The signed tests start from one valid profile made by the fixture, copy it, change the
 * copy and hand it to make. That works because make reads the fields as they stand and does not
 * recompute the hash. Limits are tested on both sides, with the largest accepted count and the
 * first refused one.
 */
#include "VeskCore/contract-runtime/OperatorLocalNetworkRuntimePolicy.hpp"

#include <functional>
#include <gtest/gtest.h>

#include "VeskCore/contract-runtime/testing/RuntimeFixtures.hpp"

namespace vesk {
namespace {

using Policy = OperatorLocalNetworkRuntimePolicy;
using E = OperatorRuntimeLaunchPlanError;

// The arguments must be ones that OperatorLocalRouteBinding::make accepts, because the optional is
// dereferenced without a check.
OperatorLocalRouteBinding binding(const char* cidr, const char* interfaceName) {
    return *OperatorLocalRouteBinding::make(cidr, interfaceName);
}

// A valid binding list for the cases about resolvers, so that a refusal there can come only from
// the resolvers.
std::vector<OperatorLocalRouteBinding> oneBinding() { return {binding("192.168.1.0/24", "en1")}; }

// Turns the result into an optional error, where nullopt means the input was accepted. This lets
// accepted and refused inputs be compared in the same one-line form.
std::optional<E> builtInError(std::vector<std::string> resolvers, std::vector<OperatorLocalRouteBinding> bindings) {
    auto result = Policy::builtInRFC1918(std::move(resolvers), std::move(bindings));
    if (result.ok()) return std::nullopt;
    return result.error();
}

// A literal digest is compared so that an edit to the version tag, the blocks, their order or the
// separator fails here instead of silently changing the profile's identity.
TEST(OperatorLocalNetworkRuntimePolicy, BuiltInProfileHashIsPinned) {
    // Checked by hand: printf '%s' '<descriptor>' | sha256sum
    EXPECT_EQ(Policy::builtInRFC1918ProfileHash(), "19fbc49c0cbb3f9f18b5ef2942dd27b95f9c8b37d28ea2679ef0eddb41bb3589");
    EXPECT_EQ(Policy::builtInRFC1918CIDRs(), (std::vector<std::string>{"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}));
    // Equal addresses show that the hash is one stored object, not a new string for each call.
    EXPECT_EQ(&Policy::builtInRFC1918ProfileHash(), &Policy::builtInRFC1918ProfileHash());
}

TEST(OperatorLocalNetworkRuntimePolicy, ChecksForwardToTheSharedDefinitions) {
    EXPECT_TRUE(Policy::isBuiltInRFC1918CIDR("172.16.0.0/12"));
    EXPECT_FALSE(Policy::isBuiltInRFC1918CIDR("172.32.0.0/16"));
    // Shared address space lies outside the RFC 1918 blocks yet passes this wider check, which is
    // the one signed profiles are held to.
    EXPECT_TRUE(Policy::isSafeCIDR("100.64.0.0/10"));
    EXPECT_FALSE(Policy::isSafeCIDR("127.0.0.0/8"));
    EXPECT_TRUE(Policy::isUsableResolverIPv4("8.8.4.4"));
    EXPECT_FALSE(Policy::isUsableResolverIPv4("127.0.0.1"));
    EXPECT_TRUE(Policy::isRFC1918IPv4("10.1.2.3"));
    EXPECT_FALSE(Policy::isRFC1918IPv4("8.8.4.4"));
    EXPECT_TRUE(Policy::isSafeDomainSuffix("lab.example.org"));
    EXPECT_FALSE(Policy::isSafeDomainSuffix("printer.local"));
}

TEST(OperatorLocalNetworkRuntimePolicy, BuiltInProfileDeduplicatesAndSortsWhatTheHelperObserved) {
    auto policy = Policy::builtInRFC1918({"192.168.1.1", "10.0.0.1", "192.168.1.1"},
                                         {binding("192.168.1.0/24", "en1"), binding("10.0.0.0/8", "en0"),
                                          binding("192.168.1.0/24", "en1"), binding("10.0.0.0/8", "bridge0")});
    ASSERT_TRUE(policy.ok());
    EXPECT_EQ(policy->profileID(), "local-network-rfc1918");
    EXPECT_EQ(policy->profileVersion(), 1);
    EXPECT_EQ(policy->profileHash(), Policy::builtInRFC1918ProfileHash());
    EXPECT_EQ(policy->trustTier(), OperatorTrustTier::builtIn);
    EXPECT_EQ(policy->selectedCIDRs(), Policy::builtInRFC1918CIDRs());
    EXPECT_EQ(policy->resolverAddresses(), (std::vector<std::string>{"10.0.0.1", "192.168.1.1"}));
    EXPECT_TRUE(policy->domainSuffixes().empty());
    // Ordered by network and then by interface name, so bridge0 comes before en0.
    EXPECT_EQ(policy->routeBindings(),
              (std::vector{binding("10.0.0.0/8", "bridge0"), binding("10.0.0.0/8", "en0"), binding("192.168.1.0/24", "en1")}));

    // The suffix key is expected with an empty value, which pins that the key is not dropped.
    const std::map<std::string, std::string> expected{
        {"VESK_LOCAL_SELECTED_CIDRS", "10.0.0.0/8,172.16.0.0/12,192.168.0.0/16"},
        {"VESK_LOCAL_RESOLVERS", "10.0.0.1,192.168.1.1"},
        {"VESK_LOCAL_DOMAIN_SUFFIXES", ""},
        {"VESK_LOCAL_PROFILE_HASH", "19fbc49c0cbb3f9f18b5ef2942dd27b95f9c8b37d28ea2679ef0eddb41bb3589"},
        {"VESK_LOCAL_ROUTE_BINDINGS", "10.0.0.0/8@bridge0,10.0.0.0/8@en0,192.168.1.0/24@en1"},
    };
    EXPECT_EQ(policy->runtimeEnvironment(), expected);
}

TEST(OperatorLocalNetworkRuntimePolicy, BuiltInProfileRefusesUnusableObservations) {
    std::vector<std::string> nine;
    for (int i = 1; i <= 9; ++i) nine.push_back("10.0.0." + std::to_string(i));
    std::vector<std::string> eight(nine.begin(), nine.end() - 1);
    std::vector<OperatorLocalRouteBinding> bindings33;
    for (int i = 0; i < 33; ++i) bindings33.push_back(binding(("10.0." + std::to_string(i) + ".0/24").c_str(), "en0"));
    std::vector<OperatorLocalRouteBinding> bindings32(bindings33.begin(), bindings33.end() - 1);
    // Duplicates count once: 33 entries of which two are equal are 32 bindings.
    std::vector<OperatorLocalRouteBinding> bindings32WithRepeat = bindings32;
    bindings32WithRepeat.push_back(bindings32.front());

    EXPECT_EQ(builtInError(nine, oneBinding()), E::localPolicyNotAuthorized);
    EXPECT_EQ(builtInError({}, oneBinding()), E::localPolicyNotAuthorized);
    EXPECT_EQ(builtInError({"8.8.4.4"}, oneBinding()), E::localPolicyNotAuthorized);
    // The first resolver is fine and the second is outside the RFC 1918 blocks, which shows that
    // the check goes past the first entry.
    EXPECT_EQ(builtInError({"10.0.0.1", "100.64.0.1"}, oneBinding()), E::localPolicyNotAuthorized);
    EXPECT_EQ(builtInError({"10.0.0.1"}, {}), E::localPolicyNotAuthorized);
    EXPECT_EQ(builtInError({"10.0.0.1"}, bindings33), E::localPolicyNotAuthorized);
    // Both lists sit exactly at their limits.
    EXPECT_EQ(builtInError(eight, bindings32), std::nullopt);
    // Passes only because duplicates are removed before counting; the raw binding list has 33
    // entries.
    EXPECT_EQ(builtInError({"10.0.0.1", "10.0.0.1"}, bindings32WithRepeat), std::nullopt);
}

// The factory must stay declared before the profile, since members are initialised in declaration
// order and the profile's initialiser calls it. GoogleTest builds a new fixture for each test, so
// changes do not carry over.
class SignedLocalNetworkPolicy : public ::testing::Test {
protected:
    testing::VerifiedProfileFactory factory;
    VerifiedSignedProfile valid = factory.verified(testing::localNetworksDocument("lab-networks", 4));
};

TEST_F(SignedLocalNetworkPolicy, AnOfficialProfileKeepsItsListsAndHasNoRouteBindings) {
    auto policy = Policy::make(valid);
    ASSERT_TRUE(policy.ok());
    EXPECT_EQ(policy->profileID(), "lab-networks");
    EXPECT_EQ(policy->profileVersion(), 4);
    EXPECT_EQ(policy->profileHash(), valid.profileHash);
    EXPECT_EQ(policy->trustTier(), OperatorTrustTier::official);
    EXPECT_EQ(policy->selectedCIDRs(), valid.document.policy.selectedCIDRs);
    EXPECT_EQ(policy->resolverAddresses(), (std::vector<std::string>{"192.168.10.1"}));
    EXPECT_EQ(policy->domainSuffixes(), (std::vector<std::string>{"lab.example.org"}));
    EXPECT_TRUE(policy->routeBindings().empty());

    // Without route bindings the last key is present but empty, the mirror of the built-in
    // profile's empty suffixes.
    const std::map<std::string, std::string> expected{
        {"VESK_LOCAL_SELECTED_CIDRS", "10.20.0.0/16,192.168.10.0/24"},
        {"VESK_LOCAL_RESOLVERS", "192.168.10.1"},
        {"VESK_LOCAL_DOMAIN_SUFFIXES", "lab.example.org"},
        {"VESK_LOCAL_PROFILE_HASH", valid.profileHash},
        {"VESK_LOCAL_ROUTE_BINDINGS", ""},
    };
    EXPECT_EQ(policy->runtimeEnvironment(), expected);
}

// The repeated entries are neither sorted nor merged, in contrast to the built-in route, which
// does both.
TEST_F(SignedLocalNetworkPolicy, OrderAndRepeatsOfTheDocumentAreKept) {
    VerifiedSignedProfile profile = valid;
    profile.document.policy.selectedCIDRs = {"192.168.10.0/24", "10.20.0.0/16", "192.168.10.0/24"};
    profile.document.policy.domainSuffixes = {"b.example.org", "a.example.org", "b.example.org"};
    auto policy = Policy::make(profile);
    ASSERT_TRUE(policy.ok());
    EXPECT_EQ(policy->selectedCIDRs(), profile.document.policy.selectedCIDRs);
    EXPECT_EQ(policy->domainSuffixes(), profile.document.policy.domainSuffixes);
}

TEST_F(SignedLocalNetworkPolicy, RefusesEveryUnfitProfile) {
    // Verification refuses most of these profiles already; the policy checks
    // again so that nothing but an official enforcement profile reaches the script.
    using Edit = std::function<void(VerifiedSignedProfile&)>;
    // Builds a list of the wanted length from a function of the index, giving distinct entries so
    // that a length case does not also test repeats.
    const auto many = [](std::size_t count, const std::function<std::string(std::size_t)>& make) {
        std::vector<std::string> list;
        for (std::size_t i = 0; i < count; ++i) list.push_back(make(i));
        return list;
    };
    const struct {
        const char* name;
        Edit edit;
    } cases[] = {
        {"organization tier", [](auto& p) { p.trustTier = OperatorTrustTier::organization; }},
        {"built-in tier", [](auto& p) { p.trustTier = OperatorTrustTier::builtIn; }},
        {"local untrusted tier", [](auto& p) { p.trustTier = OperatorTrustTier::localUntrusted; }},
        {"service allowlist mode", [](auto& p) { p.document.policy.mode = ProfileEffectMode::serviceAllowlist; }},
        {"observation role", [](auto& p) { p.document.policy.dnsRole = DNSRole::observation; }},
        {"all IPv4", [](auto& p) { p.document.policy.allowsAllIPv4 = true; }},
        {"IPv6 open", [](auto& p) { p.document.policy.ipv6Blocked = false; }},
        {"no CIDR", [](auto& p) { p.document.policy.selectedCIDRs = {}; }},
        {"33 CIDRs", [&](auto& p) {
             p.document.policy.selectedCIDRs = many(33, [](std::size_t i) { return "10." + std::to_string(i) + ".0.0/16"; });
         }},
        {"no resolver", [](auto& p) { p.document.policy.resolverAddresses = {}; }},
        {"nine resolvers", [&](auto& p) {
             p.document.policy.resolverAddresses = many(9, [](std::size_t i) { return "10.0.0." + std::to_string(i + 1); });
         }},
        {"no suffix", [](auto& p) { p.document.policy.domainSuffixes = {}; }},
        {"33 suffixes", [&](auto& p) {
             p.document.policy.domainSuffixes = many(33, [](std::size_t i) { return "s" + std::to_string(i) + ".example.org"; });
         }},
        {"host bits", [](auto& p) { p.document.policy.selectedCIDRs = {"10.20.0.0/16", "192.168.10.1/24"}; }},
        {"loopback network", [](auto& p) { p.document.policy.selectedCIDRs = {"127.0.0.0/8"}; }},
        {"loopback resolver", [](auto& p) { p.document.policy.resolverAddresses = {"127.0.0.1"}; }},
        {"resolver with prefix", [](auto& p) { p.document.policy.resolverAddresses = {"192.168.10.1/32"}; }},
        {"uppercase suffix", [](auto& p) { p.document.policy.domainSuffixes = {"Lab.example.org"}; }},
        {".local suffix", [](auto& p) { p.document.policy.domainSuffixes = {"printer.local"}; }},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one edit from leaking into the next.
        VerifiedSignedProfile profile = valid;
        c.edit(profile);
        auto policy = Policy::make(profile);
        // Stops here on an accepted profile, since the next line reads an error that would not
        // exist. The case name is printed to tell which row failed.
        ASSERT_FALSE(policy.ok()) << c.name;
        EXPECT_EQ(policy.error(), E::localPolicyNotAuthorized) << c.name;
    }

    // The bounds themselves are accepted.
    VerifiedSignedProfile bounds = valid;
    // All three lists are at their maximum together, one entry short of the refused lengths above.
    bounds.document.policy.selectedCIDRs = many(32, [](std::size_t i) { return "10." + std::to_string(i) + ".0.0/16"; });
    bounds.document.policy.resolverAddresses = many(8, [](std::size_t i) { return "10.0.0." + std::to_string(i + 1); });
    bounds.document.policy.domainSuffixes = many(32, [](std::size_t i) { return "s" + std::to_string(i) + ".example.org"; });
    EXPECT_TRUE(Policy::make(bounds).ok());
}

TEST_F(SignedLocalNetworkPolicy, ATrustedOrganizationProfileIsRefusedAfterVerification) {
    const VerifiedSignedProfile organization =
        factory.verified(testing::localNetworksDocument(), OperatorTrustTier::organization);
    // Confirms that verification kept the organization tier, so the refusal that follows comes
    // from the tier check in make.
    EXPECT_EQ(organization.trustTier, OperatorTrustTier::organization);
    auto policy = Policy::make(organization);
    ASSERT_FALSE(policy.ok());
    EXPECT_EQ(policy.error(), E::localPolicyNotAuthorized);
}

}  // namespace
}  // namespace vesk
