/*
 * Checks how a session plan judges its readiness, compares claims and travels through JSON. The
 * readiness tests start from the fixtures' ready plan, change it and compare the complete blocker
 * list, so a missing, extra or misplaced blocker fails. The attestation test varies packet and
 * nonce separately, because readiness takes the nonce as an argument and does not find it in the
 * plan. The JSON test works on encoded text and on the value tree, where members can be removed by
 * key to see which ones decoding demands.
 */
#include "VeskCore/owned-routing/OwnedRoutingSessionPlan.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "VeskCore/owned-routing/testing/AttestationFixtures.hpp"

namespace vesk {
namespace {

using B = OwnedRoutingReadinessBlocker;
using Blockers = std::vector<B>;
using testing::at;

// Lies between the fixtures' observation at 21:18:11 and their expiry at 22:18:11, so an unaltered
// packet is still valid at this time.
const Date beforeExpiry = at("2026-12-13T21:30:00Z");

// Breaks the ready plan for all blockers but two. The route blocker needs usableRouteCreated,
// which callers set themselves, and interfaceBindingAttestationNotForPlan needs a packet, which
// this plan no longer has.
OwnedRoutingSessionPlan blockedEverywhere() {
    OwnedRoutingSessionPlan plan = testing::readyPlan();
    // The blockers for snapshot, attestation, barrier, policy and alternate uplink come from this
    // line alone. The lease blocker has a second cause below, the identifier that is reset.
    plan.evidence = OwnedRoutingRuntimeEvidence{};
    plan.controlledInterface.hardwarePortName.reset();
    plan.controlledInterface.macAddress.reset();
    plan.dhcp.leaseIdentifier.reset();
    // The gateway stays in the list, so one foreign server beside it has to be enough to raise
    // externalDNSOffered.
    plan.dhcp.offeredDNSServers.push_back("9.9.9.9");
    plan.resolver.acceptsExternalResolvers = true;
    plan.forwardingNAT.natScopedToSessionSubnet = false;
    plan.forwardingNAT.ipv6ForwardingAllowed = true;
    return plan;
}

// Vector equality compares order as well as content, so these expectations also fix the sequence
// in which readiness reports its blockers.
TEST(OwnedRoutingSessionPlan, ReadinessRunsTheTwelveTestsInOrder) {
    EXPECT_EQ(testing::readyPlan().readiness(beforeExpiry, testing::attestationNonce()).blockers, Blockers{});

    OwnedRoutingSessionPlan barrierless = blockedEverywhere();
    // Reordering the tests inside readiness means reordering this list. The route blocker is
    // absent because the fresh evidence leaves usableRouteCreated false.
    const Blockers eleven{B::snapshotMissing,       B::interfaceIdentityNotCompound, B::interfaceBindingAttestationMissing,
                          B::emergencyBarrierMissing, B::dhcpLeaseMissing,           B::externalDNSOffered,
                          B::resolverNotRestrictedToSession, B::natNotScopedToSession, B::ipv6ForwardingAllowed,
                          B::pfPolicyMissing,       B::alternateUplinkUnproven};
    EXPECT_EQ(barrierless.readiness(beforeExpiry, testing::attestationNonce()).blockers, eleven);
    // A usable route without an armed barrier adds the twelfth blocker.
    barrierless.evidence.usableRouteCreated = true;
    Blockers all;
    // Building the list from the enum ties the reporting order to the order allCases gives. A new
    // enumerator makes this comparison fail until blockedEverywhere provokes it or the loop
    // excludes it.
    for (B blocker : allCases<OwnedRoutingReadinessBlocker>())
        if (blocker != B::interfaceBindingAttestationNotForPlan) all.push_back(blocker);  // no packet to bind
    EXPECT_EQ(barrierless.readiness(beforeExpiry, testing::attestationNonce()).blockers, all);

    OwnedRoutingSessionPlan armed = testing::readyPlan();
    armed.evidence.usableRouteCreated = true;
    EXPECT_EQ(armed.readiness(beforeExpiry, testing::attestationNonce()).blockers, Blockers{}) << "a route behind an armed barrier is no blocker";

    // Readiness does not block on these fields. The resolver's lease identifier has to be
    // non-empty, as the table in the next test shows, but it is not compared with the DHCP lease:
    // "another lease" passes beside "lease-7".
    OwnedRoutingSessionPlan judgedAlone = testing::readyPlan();
    judgedAlone.schemaVersion = "anything";
    judgedAlone.sessionID = "";
    judgedAlone.subnet.dhcpRangeStart = "x";
    judgedAlone.dhcp.processIdentity = "";
    judgedAlone.dhcp.offeredRouterIPv4 = "";
    judgedAlone.resolver.allowedClientLeaseIdentifier = "another lease";
    judgedAlone.forwardingNAT.ipv4ForwardingRequired = false;
    EXPECT_EQ(judgedAlone.readiness(beforeExpiry, testing::attestationNonce()).blockers, Blockers{});
}

// Each row expects exactly one blocker, so a change that also tripped a neighbouring test would
// fail. The check after the loop uses the expiry time itself, which shows that the validity period
// excludes its end.
TEST(OwnedRoutingSessionPlan, EachShortfallGivesItsOwnBlocker) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because these lambdas capture nothing.
        void (*change)(OwnedRoutingSessionPlan&);
        Blockers blockers;
    };
    const Case cases[] = {
        {"empty snapshot hash", [](auto& p) { p.evidence.snapshotHash = ""; }, {B::snapshotMissing}},
        {"refused packet",
         [](auto& p) { p.evidence.interfaceBindingAttestation->evidence.deviceTrustProven = false; },
         {B::interfaceBindingAttestationMissing}},
        {"lease verified without an identifier", [](auto& p) { p.dhcp.leaseIdentifier = ""; }, {B::dhcpLeaseMissing}},
        {"lease not verified", [](auto& p) { p.evidence.dhcpLeaseVerified = false; }, {B::dhcpLeaseMissing}},
        {"gateway offered twice", [](auto& p) { p.dhcp.offeredDNSServers.push_back("192.168.2.1"); },
         {B::externalDNSOffered}},
        {"no DNS server", [](auto& p) { p.dhcp.offeredDNSServers.clear(); }, {B::externalDNSOffered}},
        {"gateway with a trailing blank", [](auto& p) { p.dhcp.offeredDNSServers = {"192.168.2.1 "}; },
         {B::externalDNSOffered}},
        {"resolver takes outside resolvers", [](auto& p) { p.resolver.acceptsExternalResolvers = true; },
         {B::resolverNotRestrictedToSession}},
        {"resolver unverified", [](auto& p) { p.evidence.restrictedResolverVerified = false; },
         {B::resolverNotRestrictedToSession}},
        {"resolver on another interface", [](auto& p) { p.resolver.bindInterface = "en8"; },
         {B::resolverNotRestrictedToSession}},
        {"resolver on another address", [](auto& p) { p.resolver.bindAddressIPv4 = "192.168.2.2"; },
         {B::resolverNotRestrictedToSession}},
        {"resolver client lease empty", [](auto& p) { p.resolver.allowedClientLeaseIdentifier = ""; },
         {B::resolverNotRestrictedToSession}},
        {"resolver without names", [](auto& p) { p.resolver.allowedQNames.clear(); }, {B::resolverNotRestrictedToSession}},
        {"NAT through another upstream", [](auto& p) { p.forwardingNAT.verifiedUpstreamInterface = "en1"; },
         {B::natNotScopedToSession}},
        {"NAT over another subnet", [](auto& p) { p.forwardingNAT.sessionCIDR = "192.168.3.0/24"; },
         {B::natNotScopedToSession}},
        {"policy not installed", [](auto& p) { p.evidence.pfPolicyInstalled = false; }, {B::pfPolicyMissing}},
    };
    for (const Case& c : cases) {
        // A fresh plan for each row keeps the changes from adding up.
        OwnedRoutingSessionPlan plan = testing::readyPlan();
        c.change(plan);
        EXPECT_EQ(plan.readiness(beforeExpiry, testing::attestationNonce()).blockers, c.blockers) << c.name;
    }

    // The packet is judged at the given time: once expired, the same plan is blocked.
    EXPECT_EQ(testing::readyPlan().readiness(at(testing::expiresAt), testing::attestationNonce()).blockers, Blockers{B::interfaceBindingAttestationMissing});
}

// The boundary judges a packet alone; readiness also needs it to attest this
// plan's controlled interface under this plan's claim nonce, which only the
// packet's nonce can show.
TEST(OwnedRoutingSessionPlan, TheAttestationMustNameThisPlansInterfaceAndClaim) {
    // This is the interface the ready plan claims, en7 under claim-1. The first variant changes
    // name, MAC address and registry path but keeps the claim nonce; the second changes the nonce
    // alone. The two kinds of mismatch are thus tested apart.
    const ControlledInterfaceIdentity claimed = testing::selectedInterface();
    ControlledInterfaceIdentity otherInterface = claimed;
    otherInterface.bsdName = "en9";
    otherInterface.macAddress = "aa:bb:cc:dd:ee:09";
    // Stays below the parent path that packet() keeps from the default observation, so the altered
    // observation still describes one USB chain.
    otherInterface.usbRegistryPath = "IOService:/usb@1/device@2/ncm@0/en9";
    ControlledInterfaceIdentity otherClaim = claimed;
    otherClaim.claimNonce = "claim-2";
    struct Case {
        const char* name;
        // These lambdas may capture the interfaces above by reference, which a function pointer
        // could not hold.
        std::function<void(OwnedRoutingSessionPlan&)> change;
        // Passed to readiness as its nonce argument; nullopt stands for a caller that has none to
        // give.
        std::optional<std::string> nonce;
        Blockers blockers;
    };
    const std::string nonce = testing::attestationNonce();
    // Refusal and wrong binding are judged independently. A refused packet of another interface
    // gives both blockers, in that order, while an absent packet gives the missing one alone, as
    // there is nothing to bind.
    const Case cases[] = {
        {"this plan's packet", [](auto&) {}, nonce, {}},
        {"no nonce to read the packet with", [](auto&) {}, std::nullopt, {B::interfaceBindingAttestationNotForPlan}},
        {"another nonce", [](auto&) {}, testing::nonce(0x40).nonce, {B::interfaceBindingAttestationNotForPlan}},
        {"a packet of another interface", [&](auto& p) { p.evidence.interfaceBindingAttestation = testing::packet(otherInterface); },
         nonce, {B::interfaceBindingAttestationNotForPlan}},
        {"a packet of another claim of the interface",
         [&](auto& p) { p.evidence.interfaceBindingAttestation = testing::packet(otherClaim); }, nonce,
         {B::interfaceBindingAttestationNotForPlan}},
        {"a plan claiming the interface under another MAC", [](auto& p) { p.controlledInterface.macAddress = "aa:bb:cc:dd:ee:01"; },
         nonce, {B::interfaceBindingAttestationNotForPlan}},
        {"a refused packet of another interface",
         [&](auto& p) {
             // The packet has to be replaced before its flag is cleared, since the assignment
             // overwrites the whole packet.
             p.evidence.interfaceBindingAttestation = testing::packet(otherInterface);
             p.evidence.interfaceBindingAttestation->evidence.deviceTrustProven = false;
         },
         nonce, {B::interfaceBindingAttestationMissing, B::interfaceBindingAttestationNotForPlan}},
        {"no packet", [](auto& p) { p.evidence.interfaceBindingAttestation.reset(); }, nonce,
         {B::interfaceBindingAttestationMissing}},
    };
    for (const Case& c : cases) {
        OwnedRoutingSessionPlan plan = testing::readyPlan();
        c.change(plan);
        EXPECT_EQ(plan.readiness(beforeExpiry, c.nonce).blockers, c.blockers) << c.name;
    }
    // The other packets are sound on their own: only their binding is wrong.
    for (const ControlledInterfaceIdentity& interface : {otherInterface, otherClaim})
        EXPECT_TRUE(NonTargetInterfaceBindingAttestationBoundary::evaluate(testing::packet(interface), beforeExpiry)
                        .acceptedForInterfaceBinding());
}

// The checks separate what belongs to a claim from what does not. Differences in evidence,
// resolver, NAT, schema version or upstream leave the claim matching; a different interface or
// policy hash breaks it. The session id is the same throughout, so its part is not tested here.
TEST(OwnedRoutingSessionPlan, ClaimChecks) {
    const OwnedRoutingSessionPlan plan = testing::readyPlan();
    EXPECT_FALSE(plan.invalidated(plan.controlledInterface));
    // The unary plus turns each lambda into a function pointer, which gives the braced list the
    // single element type the loop needs.
    for (void (*change)(ControlledInterfaceIdentity&) :
         {+[](ControlledInterfaceIdentity& i) { i.claimNonce = "claim-2"; },
          +[](ControlledInterfaceIdentity& i) { i.linkLayerKind = "wifi"; },
          +[](ControlledInterfaceIdentity& i) { i.initialIPv4Address = ""; }}) {
        // Each copy differs in one field. The IPv4 address goes from absent to an empty string,
        // and even that counts as a change.
        ControlledInterfaceIdentity observed = plan.controlledInterface;
        change(observed);
        EXPECT_TRUE(plan.invalidated(observed)) << *json::encode(observed);
    }

    OwnedRoutingSessionPlan other = blockedEverywhere();
    other.schemaVersion = "other";
    other.upstreamInterface = "en1";
    // blockedEverywhere strips the port name and MAC address, so the interface is put back before
    // the claims are compared.
    other.controlledInterface = plan.controlledInterface;
    EXPECT_TRUE(plan.matchesSameSessionClaim(other));
    other.controlledInterface.macAddress = "aa:bb:cc:dd:ee:00";
    EXPECT_FALSE(plan.matchesSameSessionClaim(other));
    // Restored so that the policy hash is the sole cause of the next mismatch.
    other.controlledInterface = plan.controlledInterface;
    other.policyHash = "other";
    EXPECT_FALSE(plan.matchesSameSessionClaim(other));

    // Trust is refused even between a plan and itself, so equality of two plans is no ground for
    // it.
    EXPECT_FALSE(plan.canInheritTrust(plan));
    EXPECT_FALSE(plan.canInheritTrust(other));
}

TEST(OwnedRoutingSessionPlan, JsonRoundTripsAndRequiresEveryRequiredKeyAtEveryLevel) {
    const OwnedRoutingSessionPlan plan = testing::readyPlan();
    auto back = json::decode<OwnedRoutingSessionPlan>(*json::encode(plan));
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, plan);

    // Two absent optionals are followed by six flags that alternate, so a swap of neighbouring
    // flags would show in the text.
    const OwnedRoutingRuntimeEvidence bare{std::nullopt, std::nullopt, true, false, true, false, true, false};
    const std::string bareText = *json::encode(bare);
    // Absent optionals are left out instead of being written as null, and the keys follow the
    // order of the members.
    EXPECT_EQ(bareText, R"({"emergencyDenyArmed":true,"usableRouteCreated":false,"dhcpLeaseVerified":true,)"
                        R"("restrictedResolverVerified":false,"pfPolicyInstalled":true,"alternateUplinkAbsentOrAccounted":false})");
    // On reading, null means the same as an absent optional, and an unknown key is skipped even
    // when it holds an object.
    auto withNulls = json::decode<OwnedRoutingRuntimeEvidence>(
        R"({"snapshotHash":null,"interfaceBindingAttestation":null,"emergencyDenyArmed":true,"usableRouteCreated":false,)"
        R"("dhcpLeaseVerified":true,"restrictedResolverVerified":false,"pfPolicyInstalled":true,)"
        R"("alternateUplinkAbsentOrAccounted":false,"unknown":{"a":1}})");
    ASSERT_TRUE(withNulls.ok()) << withNulls.error().describe();
    EXPECT_EQ(*withNulls, bare);

    const json::Value tree = *json::toValue(plan);
    // Decodes a copy of the tree with one member removed. Without an inner name, outer is removed
    // from the top level. With one, object first moves into outer's value: ("dhcp",
    // "leaseIdentifier") removes the lease from the dhcp object and keeps the rest.
    const auto without = [&](const char* outer, const char* inner) {
        json::Value copy = tree;
        json::Object* object = copy.asObject();
        if (inner != nullptr) {
            // The range is bound once, when the loop starts, so assigning to object inside it does
            // not change what is being walked.
            for (auto& [key, value] : *object)
                if (key == outer) object = value.asObject();
            // The erase below compares with outer, so outer takes over the inner name.
            outer = inner;
        }
        // A misspelt name removes nothing; decoding then succeeds and the expectations below fail.
        std::erase_if(*object, [&](const auto& member) { return member.first == outer; });
        return json::fromValue<OwnedRoutingSessionPlan>(copy);
    };
    // One required key from the top level and one from each of four nested objects.
    for (auto [outer, inner] : {std::pair<const char*, const char*>{"evidence", nullptr},
                                {"forwardingNAT", "ipv4ForwardingRequired"},
                                {"dhcp", "offeredDNSServers"},
                                {"resolver", "acceptsExternalResolvers"},
                                {"subnet", "gatewayIPv4"}}) {
        auto result = without(outer, inner);
        ASSERT_FALSE(result.ok()) << outer;
        // Checking the kind keeps a failure for another reason, such as a wrong type, from passing
        // as a missing key.
        EXPECT_EQ(result.error().kind, json::DecodeError::Kind::keyNotFound) << outer;
    }
    // The lease identifier is optional in JSON; its absence surfaces later, as dhcpLeaseMissing in
    // readiness.
    auto noLease = without("dhcp", "leaseIdentifier");
    ASSERT_TRUE(noLease.ok());
    EXPECT_FALSE(noLease->dhcp.leaseIdentifier.has_value());

    json::Value extra = tree;
    extra.asObject()->emplace_back("futureField", "x");
    EXPECT_TRUE(json::fromValue<OwnedRoutingSessionPlan>(extra).ok());

    auto readiness = json::decode<OwnedRoutingReadiness>(R"({"blockers":["snapshot_missing","pf_policy_missing"]})");
    ASSERT_TRUE(readiness.ok());
    EXPECT_EQ(readiness->blockers, (Blockers{B::snapshotMissing, B::pfPolicyMissing}));
    // A text that names no blocker fails the whole decode and is not dropped, which would make the
    // plan look less blocked than it is.
    EXPECT_FALSE(json::decode<OwnedRoutingReadiness>(R"({"blockers":["expired_attestation"]})").ok());
    // The list itself is required, so an empty object cannot be taken for a plan without blockers.
    EXPECT_FALSE(json::decode<OwnedRoutingReadiness>(R"({})").ok());
}

}  // namespace
}  // namespace vesk
