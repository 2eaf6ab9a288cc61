/*
 * Pins which verified profiles become a service policy and the exact environment text that the
 * accepted ones give. The fixture factory signs and verifies the starting profiles, and tests that
 * need an unusual policy then edit a copy of the verified struct. This works because make reads
 * that struct alone and does not check the signature again. The refusal table spoils a profile
 * that is accepted unedited, so a refusal there comes from the row's edit.
 */
#include "VeskCore/contract-runtime/OperatorServiceAllowlistRuntimePolicy.hpp"

#include <functional>
#include <gtest/gtest.h>

#include "VeskCore/contract-runtime/testing/RuntimeFixtures.hpp"

namespace vesk {
namespace {

using Policy = OperatorServiceAllowlistRuntimePolicy;
using Rule = ServiceAllowlistRule;

std::vector<std::string> numbered(std::size_t count, const std::string& prefix, const std::string& suffix) {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back(prefix + std::to_string(i + 1) + suffix);
    return list;
}

// A schema version 1 profile: services named only as suffixes.
SignedProfileDocument suffixOnlyDocument(std::vector<std::string> suffixes) {
    // The schema version is 1 and the profile version 2; as they differ, a policy that took the
    // wrong one fails the profileVersion check.
    return SignedProfileDocument::make(
        1, "web-services", 2, "Web services", "2030-01-01T00:00:00Z", {"policy.service-allowlist.v1", "dns.enforcement.v1"},
        SignedProfilePolicy::make(ProfileEffectMode::serviceAllowlist, DNSRole::enforcement, false, {}, {"1.1.1.1", "9.9.9.9"},
                                  std::move(suffixes), {}, true),
        {}, "");
}

// Members are built in the order they are declared, so factory has to stay above the two profiles
// that it signs. `rules` lists rules and no suffixes, `suffixes` the reverse, so each of them
// leads make into one of its two fill-in branches.
class ServiceAllowlistPolicy : public ::testing::Test {
protected:
    testing::VerifiedProfileFactory factory;
    VerifiedSignedProfile rules = factory.verified(testing::serviceAllowlistDocument("service-lab"));
    VerifiedSignedProfile suffixes = factory.verified(suffixOnlyDocument({"example.com", "example.org"}));
};

TEST_F(ServiceAllowlistPolicy, SuffixOnlyProfileGetsTheWebPortsForEachSuffix) {
    auto policy = Policy::make(suffixes);
    ASSERT_TRUE(policy.ok());
    EXPECT_EQ(policy->profileID(), "web-services");
    EXPECT_EQ(policy->profileVersion(), 2);
    EXPECT_EQ(policy->profileHash(), suffixes.profileHash);
    EXPECT_EQ(policy->trustTier(), OperatorTrustTier::official);
    EXPECT_EQ(policy->domainSuffixes(), (std::vector<std::string>{"example.com", "example.org"}));
    EXPECT_EQ(policy->serviceRules(), (std::vector{Rule{"example.com", {80, 443}, {443}}, Rule{"example.org", {80, 443}, {443}}}));

    // The whole map is compared, so a missing or an additional key fails the test too.
    const std::map<std::string, std::string> expected{
        {"VESK_SERVICE_RESOLVERS", "1.1.1.1,9.9.9.9"},
        {"VESK_SERVICE_DOMAIN_SUFFIXES", "example.com,example.org"},
        {"VESK_SERVICE_RULES", "example.com|t80,t443|u443;example.org|t80,t443|u443"},
        {"VESK_SERVICE_PROFILE_HASH", suffixes.profileHash},
    };
    EXPECT_EQ(policy->runtimeEnvironment(), expected);
}

TEST_F(ServiceAllowlistPolicy, RuleOnlyProfileGetsItsRuleNamesAsSuffixes) {
    auto policy = Policy::make(rules);
    ASSERT_TRUE(policy.ok());
    EXPECT_EQ(policy->domainSuffixes(), (std::vector<std::string>{"api.example.com", "updates.example.org"}));
    EXPECT_EQ(policy->serviceRules(), rules.document.policy.serviceRules);
    // The bar before the semicolon closes the first rule's TCP field; its UDP field is empty.
    EXPECT_EQ(policy->runtimeEnvironment().at("VESK_SERVICE_RULES"),
              "api.example.com|t443|;updates.example.org|t80,t443|u443");

    // Editing after verification leaves profileHash as it was. make copies the hash without
    // comparing it to the document, so the edited profile is still accepted.
    VerifiedSignedProfile single = rules;
    single.document.policy.serviceRules = {Rule{"api.example.com", {8443}, {}}};
    auto one = Policy::make(single);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one->domainSuffixes(), (std::vector<std::string>{"api.example.com"}));
    EXPECT_EQ(one->runtimeEnvironment().at("VESK_SERVICE_RULES"), "api.example.com|t8443|");
    EXPECT_EQ(one->runtimeEnvironment().at("VESK_SERVICE_DOMAIN_SUFFIXES"), "api.example.com");

    VerifiedSignedProfile udpOnly = rules;
    // With no TCP ports the two bars stand side by side, which keeps the UDP ports in the third
    // field.
    udpOnly.document.policy.serviceRules = {Rule{"ntp.example.org", {}, {123, 4500}}};
    EXPECT_EQ(Policy::make(udpOnly)->runtimeEnvironment().at("VESK_SERVICE_RULES"), "ntp.example.org||u123,u4500");
}

TEST_F(ServiceAllowlistPolicy, BothListsAndDuplicatesAreCarriedUnchanged) {
    VerifiedSignedProfile both = rules;
    // With both lists set, no fill-in takes place: cdn.example.net gets no web rule and
    // api.example.com does not become a suffix. The repeated port and the repeated rule name come
    // out twice, since nothing is merged.
    both.document.policy.domainSuffixes = {"cdn.example.net"};
    both.document.policy.serviceRules = {Rule{"api.example.com", {443, 443}, {}}, Rule{"api.example.com", {8443}, {}}};
    auto policy = Policy::make(both);
    ASSERT_TRUE(policy.ok());
    EXPECT_EQ(policy->domainSuffixes(), (std::vector<std::string>{"cdn.example.net"}));
    EXPECT_EQ(policy->serviceRules(), both.document.policy.serviceRules);
    EXPECT_EQ(policy->runtimeEnvironment().at("VESK_SERVICE_RULES"), "api.example.com|t443,t443|;api.example.com|t8443|");
}

// All rows expect the same error, so the row name in the message is what tells them apart. Rows
// that push a rule leave the two good rules in front of it, so make has to look beyond the first
// rule to refuse them.
TEST_F(ServiceAllowlistPolicy, RefusesEveryUnfitProfile) {
    using Edit = std::function<void(VerifiedSignedProfile&)>;
    const struct {
        const char* name;
        Edit edit;
    } cases[] = {
        {"organization tier", [](auto& p) { p.trustTier = OperatorTrustTier::organization; }},
        {"local untrusted tier", [](auto& p) { p.trustTier = OperatorTrustTier::localUntrusted; }},
        {"local networks mode", [](auto& p) { p.document.policy.mode = ProfileEffectMode::localSelectedNetworks; }},
        {"observation role", [](auto& p) { p.document.policy.dnsRole = DNSRole::observation; }},
        {"all IPv4", [](auto& p) { p.document.policy.allowsAllIPv4 = true; }},
        {"selected CIDR", [](auto& p) { p.document.policy.selectedCIDRs = {"10.0.0.0/8"}; }},
        {"IPv6 open", [](auto& p) { p.document.policy.ipv6Blocked = false; }},
        {"no resolver", [](auto& p) { p.document.policy.resolverAddresses = {}; }},
        {"nine resolvers", [](auto& p) { p.document.policy.resolverAddresses = numbered(9, "9.9.9.", ""); }},
        {"loopback resolver", [](auto& p) { p.document.policy.resolverAddresses = {"1.1.1.1", "127.0.0.1"}; }},
        {"no suffix and no rule", [](auto& p) {
             p.document.policy.domainSuffixes = {};
             p.document.policy.serviceRules = {};
         }},
        {"20 suffixes and 13 rules", [](auto& p) {
             // 20 and 13 make 33, one above the limit. Each list alone would fit, so this row
             // fails on the sum.
             p.document.policy.domainSuffixes = numbered(20, "s", ".example.org");
             // Drops the base profile's two rules; left in, they would bring the sum to 35.
             p.document.policy.serviceRules.clear();
             for (const std::string& name : numbered(13, "r", ".example.com"))
                 p.document.policy.serviceRules.push_back(Rule::webDefault(name));
         }},
        {"unsafe suffix", [](auto& p) { p.document.policy.domainSuffixes = {"example"}; }},
        {"rule without ports", [](auto& p) { p.document.policy.serviceRules.push_back(Rule{"x.example.org", {}, {}}); }},
        {"TCP port 0", [](auto& p) { p.document.policy.serviceRules.push_back(Rule{"x.example.org", {0}, {}}); }},
        {"UDP port 65536", [](auto& p) { p.document.policy.serviceRules.push_back(Rule{"x.example.org", {443}, {65536}}); }},
        {"negative port", [](auto& p) { p.document.policy.serviceRules.push_back(Rule{"x.example.org", {-443}, {}}); }},
        {"uppercase rule name", [](auto& p) { p.document.policy.serviceRules.push_back(Rule{"Example.com", {443}, {}}); }},
        {".local rule name", [](auto& p) { p.document.policy.serviceRules.push_back(Rule{"printer.local", {631}, {}}); }},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row keeps one row's edit from causing the refusal of the next.
        VerifiedSignedProfile profile = rules;
        c.edit(profile);
        auto policy = Policy::make(profile);
        // An accepted profile has no error to read, so the test stops here and the rows after it
        // do not run.
        ASSERT_FALSE(policy.ok()) << c.name;
        EXPECT_EQ(policy.error(), OperatorRuntimeLaunchPlanError::servicePolicyNotAuthorized) << c.name;
    }
}

TEST_F(ServiceAllowlistPolicy, NamedEntriesMayNumberUpToThirtyTwo) {
    auto thirtyTwo = factory.verified(suffixOnlyDocument(numbered(32, "s", ".example.org")));
    auto policy = Policy::make(thirtyTwo);
    ASSERT_TRUE(policy.ok());
    // The limit applies to what the profile lists, not to the 64 suffixes and rules that the
    // policy holds after the fill-in.
    EXPECT_EQ(policy->serviceRules().size(), 32u);

    VerifiedSignedProfile mixed = rules;  // two rules
    // 30 suffixes and the two rules make exactly 32, and the 8 resolvers are also at their upper
    // limit.
    mixed.document.policy.domainSuffixes = numbered(30, "s", ".example.org");
    mixed.document.policy.resolverAddresses = numbered(8, "9.9.9.", "");
    EXPECT_TRUE(Policy::make(mixed).ok());
}

TEST_F(ServiceAllowlistPolicy, ATrustedOrganizationProfileIsRefusedAfterVerification) {
    const VerifiedSignedProfile organization =
        factory.verified(testing::serviceAllowlistDocument(), OperatorTrustTier::organization);
    // Shows that verification went through and gave the organization tier, so the refusal below
    // comes from make's own tier check and not from a broken fixture.
    EXPECT_EQ(organization.trustTier, OperatorTrustTier::organization);
    EXPECT_FALSE(Policy::make(organization).ok());
}

}  // namespace
}  // namespace vesk
