// The JSON forms and equality of the policy records.

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/policy/ForensicProfile.hpp"

namespace vesk {
namespace {

// Ports and host names are deliberately out of sorted order (443 before 80, b before a), so a
// coder that sorted either list would break the round trip. The raw texts of the chosen enum
// values, such as "cdn-prewarm" and "mac_control_plane", are also what the refusal test searches
// for and edits, so changing a value here means changing those edits.
ServiceRule sampleRule() {
    return ServiceRule{"web", "Web", PolicyPlane::macControlPlane, Direction::outbound, NetworkProtocol::udp,
                       {443, 80}, {"b.example.com", "a.example.com"}, ResolverStrategy::cdnPrewarm,
                       TTLPolicy{300, 30, 60}, CNAMEPolicy{true, 4}, {"restricted_dns_observation"}, "Needed"};
}

// Two results differ only in their host name, which lets the equality test swap two of them and
// still see a difference. The binding hash stays absent, so the encoded record must lack its key.
// The initializer is positional and has to follow the field order of the struct.
AllowedDestination sampleDestination(std::string host) {
    return AllowedDestination{"web", std::move(host), PolicyPlane::downstreamDevice, IPAddress{"192.0.2.7", IPAddressVersion::v4},
                              Direction::outbound, NetworkProtocol::tcp, 443, Date::fromUnixSeconds(1767322800),
                              std::string(64, 'a'), std::nullopt};
}

// The smallest plan that still has an entry in most lists. The operator channel and both interface
// names of the shell trace stay absent here, and the tests that need them fill them in on their
// own copy. Each call builds an equal plan, so a test can change one copy and compare it with a
// fresh one.
EnforcementPlan samplePlan() {
    EnforcementPlan plan;
    plan.profileID = "example";
    plan.policyHash = std::string(64, 'b');
    plan.anchorName = "com.vesk.davurero";
    plan.tableName = "vesk_downstream_allowed_v4";
    plan.allowedDestinations = {sampleDestination("a.example.com"), sampleDestination("b.example.com")};
    plan.restrictedDNSPlan = RestrictedDNSPlan{"en7", "192.168.2.1", std::nullopt, {"a.example.com"}, false};
    plan.controlledInterfaceName = "en7";
    plan.sessionSubnetCIDR = "192.168.2.0/24";
    plan.negativeTraces = {{PolicyNegativeCase::dot, DefaultAction::deny, "port 853 refused"}};
    plan.ipv6BlockedInMVP = plan.externalDNSBlocked = plan.dotBlocked = plan.directIPRequiresDNSAttribution = true;
    plan.pfReferencePolicyMatrix = {{PFReferencePolicyCase::dotTCP, "block tcp port 853", PFReferenceAction::deny, false, false}};
    plan.shellReferenceServiceTraces = {ShellReferenceServiceTrace{
        ShellReferenceServiceTraceCase::downstreamPPQHUMB, PolicyPlane::downstreamDevice, {"web"}, {"a.example.com"},
        "restricted", "vesk_downstream_allowed_v4", {IPAddress{"192.0.2.7", IPAddressVersion::v4}},
        {NetworkProtocol::tcp}, {443}, true, std::nullopt, std::nullopt, true, false, true, {"line"}}};
    plan.pfRules = "block drop all\n";
    return plan;
}

// Encodes to a value tree instead of text, so a test can look up one key or check the member
// order. It calls value() without checking, so it is meant for records whose encoding succeeds.
template <class T>
json::Value tree(const T& record, const json::Form& form = json::standardForm) {
    return json::toValue(record, form).value();
}

// Names come back in the order the object holds them, which is what lets a test pin the written
// order. The argument must be an object, since the result of asObject() is dereferenced unchecked.
std::vector<std::string> keys(const json::Value& object) {
    std::vector<std::string> names;
    for (const auto& [key, value] : *object.asObject()) names.push_back(key);
    return names;
}

// The initializer of sampleRule gives the protocol fifth, right after the direction, yet it has to
// be written as the twelfth and last key. The comparison is between vectors, so a key that moves
// fails the test just as a missing one does.
TEST(PolicyModel, ServiceRuleWritesProtocolLastAndReadsAMissingPlaneAsTheDevice) {
    const ServiceRule rule = sampleRule();
    const json::Value written = tree(rule);
    EXPECT_EQ(keys(written), (std::vector<std::string>{"id", "name", "policyPlane", "direction", "ports", "hostnameSet",
                                                       "resolverStrategy", "ttlPolicy", "cnamePolicy",
                                                       "verificationRequirements", "operatorReason", "protocol"}));
    EXPECT_EQ(json::fromValue<ServiceRule>(written).value(), rule);

    // The two ways a document can leave the plane out: no key at all, and a key whose value is
    // null.
    for (const char* plane : {"", "\"policyPlane\":null,"}) {
        const std::string text = std::string("{\"id\":\"web\",\"name\":\"Web\",") + plane +
                                 R"("direction":"outbound","ports":[443],"hostnameSet":["a.example.com"],)"
                                 R"("resolverStrategy":"strict","ttlPolicy":{"maxTTLSeconds":300,)"
                                 R"("refreshBeforeExpirySeconds":30,"allowOverlapSeconds":60},)"
                                 R"("cnamePolicy":{"allowCNAMEChain":false,"maxDepth":0},)"
                                 R"("verificationRequirements":["x"],"operatorReason":"r","protocol":"tcp"})";
        auto decoded = json::decode<ServiceRule>(text);
        ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
        EXPECT_EQ(decoded->policyPlane, PolicyPlane::downstreamDevice);
        // The default becomes part of the record: writing it again names the plane explicitly
        // instead of leaving the key out.
        EXPECT_EQ(*tree(*decoded).find("policyPlane"), json::Value("downstream_device"));
    }
}

TEST(PolicyModel, RefusesKeysAndRawValuesOutsideTheForm) {
    const std::string rule = json::encode(sampleRule()).value();
    // Replaces the first occurrence of one token in a text that otherwise decodes, so a refusal
    // comes from that edit alone. The token must occur in the text: if find gave npos, replace
    // would throw.
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = rule;
        text.replace(text.find(from), from.size(), to);
        return json::decode<ServiceRule>(text).ok();
    };
    // This edit does two things at once: it takes away a key the rule needs and adds one it does
    // not have. The edits after it keep the keys and change only the spelling of an enum value, by
    // case or by separator.
    EXPECT_FALSE(edited("\"protocol\"", "\"networkProtocol\""));
    EXPECT_FALSE(edited("\"cdn-prewarm\"", "\"cdn_prewarm\""));
    EXPECT_FALSE(edited("\"udp\"", "\"UDP\""));
    EXPECT_FALSE(edited("\"outbound\"", "\"Outbound\""));
    EXPECT_FALSE(edited("\"mac_control_plane\"", "\"macControlPlane\""));

    const std::string destination = json::encode(sampleDestination("a.example.com")).value();
    EXPECT_NE(destination.find("\"networkProtocol\":\"tcp\""), std::string::npos);
    std::string renamed = destination;
    // 17 is the length of networkProtocol (15 letters) with its two quotes, so the colon and the
    // value stay in place.
    renamed.replace(renamed.find("\"networkProtocol\""), 17, "\"protocol\"");
    EXPECT_FALSE(json::decode<AllowedDestination>(renamed).ok());

    // The two profile texts differ only in the action, so accepting the second shows that "allow"
    // is what gets the first refused.
    EXPECT_FALSE(json::decode<ForensicProfile>(R"({"id":"p","name":"P","defaultAction":"allow","services":[]})").ok());
    EXPECT_TRUE(json::decode<ForensicProfile>(R"({"id":"p","name":"P","defaultAction":"deny","services":[]})").ok());
    // The same key, expectedAction, has a different type in each trace: a negative trace knows no
    // "pass", while a PF reference trace takes it.
    EXPECT_FALSE(json::decode<PolicyNegativeTrace>(R"({"policyCase":"dot","expectedAction":"pass","evidence":""})").ok());
    EXPECT_TRUE(json::decode<PFReferencePolicyTrace>(
                    R"({"policyCase":"dot_tcp","ruleFragment":"","expectedAction":"pass","explicitlyStateful":true,"terminalDeny":false})")
                    .ok());
    // The reason key is missing, and it has no default on reading.
    EXPECT_FALSE(json::decode<OperatorControlDestination>(
                     R"({"label":"l","address":{"value":"192.0.2.1","version":"v4"},"port":443})")
                     .ok());
}

TEST(PolicyModel, CaseListsAndSharedRawValues) {
    EXPECT_EQ(allCases<PolicyNegativeCase>().size(), 9u);
    EXPECT_EQ(allCases<PFReferencePolicyCase>().size(), 18u);
    EXPECT_EQ(allCases<PFReferenceAction>().size(), 2u);
    EXPECT_EQ(allCases<ShellReferenceServiceTraceCase>().size(), 1u);
    EXPECT_EQ(allCases<PFReferencePolicyCase>().back(), PFReferencePolicyCase::terminalIPv4Deny);
    // Each text belongs to just one of the two enumerations, so a case name cannot be carried from
    // one kind of trace to the other.
    EXPECT_TRUE(enumFromRaw<PFReferencePolicyCase>("dot_tcp") && !enumFromRaw<PolicyNegativeCase>("dot_tcp"));
    EXPECT_TRUE(enumFromRaw<PolicyNegativeCase>("dot") && !enumFromRaw<PFReferencePolicyCase>("dot"));
    for (const char* shared : {"external_dns", "ipv6", "mac_control_plane_from_downstream"})
        EXPECT_TRUE(enumFromRaw<PolicyNegativeCase>(shared) && enumFromRaw<PFReferencePolicyCase>(shared)) << shared;
}

TEST(PolicyModel, AbsentOptionalsWriteNoKeyAndReadBackFromMissingOrNull) {
    const AllowedDestination destination = sampleDestination("a.example.com");
    const json::Value written = tree(destination);
    EXPECT_EQ(written.find("restrictedResolverBindingHash"), nullptr);

    DNSObservation observation{"a.example.com", {}, {}, "restricted", PolicyPlane::downstreamDevice, std::nullopt,
                               false, 60, Date::fromUnixSeconds(1767322800), Date::fromUnixSeconds(1767322860),
                               "web", "reason", Direction::outbound, NetworkProtocol::tcp, {}};
    std::string text = json::encode(observation).value();
    EXPECT_EQ(text.find("restrictedResolverBindingHash"), std::string::npos);
    // Position 1 is just behind the opening brace, so the null key comes ahead of its usual place
    // and reading must not depend on key order.
    text.insert(1, "\"restrictedResolverBindingHash\":null,");
    EXPECT_EQ(json::decode<DNSObservation>(text).value(), observation);

    const EnforcementPlan plan = samplePlan();
    const std::string planText = json::encode(plan).value();
    EXPECT_EQ(planText.find("operatorControlChannel"), std::string::npos);
    // Looks for the key in the whole plan text, so an absent optional must also vanish from a
    // nested record.
    EXPECT_EQ(planText.find("allowedClientLeaseIdentifier"), std::string::npos);
    EXPECT_EQ(json::decode<EnforcementPlan>(planText).value(), plan);

    const ShellReferenceServiceTrace& trace = plan.shellReferenceServiceTraces.front();
    const json::Value traceTree = tree(trace);
    EXPECT_EQ(traceTree.find("controlledInterfaceName"), nullptr);
    EXPECT_EQ(traceTree.find("macEgressInterfaceName"), nullptr);
}

// Fills the optionals that samplePlan leaves out, so this round trip covers the present values and
// the test above the absent ones.
TEST(PolicyModel, PlansRoundTripInBothFormsWithDatesInTheEnclosingForm) {
    EnforcementPlan plan = samplePlan();
    plan.macControlPlaneDestinations = {sampleDestination("c.example.com")};
    plan.macControlPlaneDestinations[0].restrictedResolverBindingHash = std::string(64, 'c');
    plan.operatorControlChannel = OperatorControlChannel{
        "ops", "Operator cloud", true, true, "en0", {"en7"},
        {{"api", IPAddress{"2001:db8::1", IPAddressVersion::v4}, 443, "api"}}, Date::fromUnixSeconds(1767326400), true,
        false};
    plan.shellReferenceServiceTraces[0].controlledInterfaceName = "en7";
    plan.shellReferenceServiceTraces[0].macEgressInterfaceName = "en0";

    // Encoding and decoding get the same form, because the two forms write a date differently: one
    // as a number, the other as text.
    for (const json::Form& form : {json::standardForm, json::stableForm}) {
        const std::string text = json::encode(plan, form).value();
        EXPECT_EQ(json::decode<EnforcementPlan>(text, form).value(), plan);
    }
    // The same instant, written as the enclosing document's encoder chooses.
    const json::Value standard = tree(sampleDestination("a.example.com"));
    const json::Value stable = tree(sampleDestination("a.example.com"), json::stableForm);
    // The standard form counts seconds from the start of 2001, which is 978307200 in Unix time:
    // 1767322800 - 978307200 = 789015600.
    EXPECT_EQ(*standard.find("expiresAt"), json::Value(double{1767322800 - 978307200}));
    EXPECT_EQ(*stable.find("expiresAt"), json::Value("2026-01-02T03:00:00Z"));
    // An IPv6 text marked v4 is carried as given.
    EXPECT_NE(json::encode(plan).value().find(R"({"value":"2001:db8::1","version":"v4"})"), std::string::npos);
}

TEST(PolicyModel, RequiresEveryNonOptionalKeyOfAPlan) {
    const json::Value written = tree(samplePlan());
    for (const char* key : {"pfRules", "ipv6BlockedInMVP", "externalDNSBlocked", "dotBlocked",
                            "directIPRequiresDNSAttribution", "hiddenMacSystemAllowlist", "restrictedDNSPlan"}) {
        // A fresh copy for each key, so exactly one is missing at a time. Several of these fields
        // have a default in the struct, such as false for hiddenMacSystemAllowlist, and the test
        // shows that this default does not stand in for a missing key.
        json::Value without = written;
        json::Object& members = *without.asObject();
        std::erase_if(members, [&](const auto& member) { return member.first == key; });
        EXPECT_FALSE(json::fromValue<EnforcementPlan>(without).ok()) << key;
    }
}

TEST(PolicyModel, EqualityComparesListsInOrderAndEveryNestedField) {
    ServiceRule reordered = sampleRule();
    std::swap(reordered.ports[0], reordered.ports[1]);
    EXPECT_NE(reordered, sampleRule());
    reordered = sampleRule();
    std::swap(reordered.hostnameSet[0], reordered.hostnameSet[1]);
    EXPECT_NE(reordered, sampleRule());

    EnforcementPlan plan = samplePlan();
    // These two entries differ only in their host name, so the inequality also depends on that
    // nested field being compared.
    std::swap(plan.allowedDestinations[0], plan.allowedDestinations[1]);
    EXPECT_NE(plan, samplePlan());
    plan = samplePlan();
    plan.restrictedDNSPlan.acceptsExternalResolvers = true;
    EXPECT_NE(plan, samplePlan());

    // A set drops equal elements, so three survivors mean that no two are equal. The second
    // differs from the first only in its text and the third only in its version; comparing parsed
    // addresses would merge the first two and leave 2.
    const std::unordered_set<IPAddress> addresses{{"10.0.0.1", IPAddressVersion::v4}, {"10.0.0.01", IPAddressVersion::v4},
                                                  {"10.0.0.1", IPAddressVersion::v6}};
    EXPECT_EQ(addresses.size(), 3u);  // spelling and family both count
}

}  // namespace
}  // namespace vesk
