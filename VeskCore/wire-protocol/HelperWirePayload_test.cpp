/*
 * Exercises the request bodies from four sides: the tie between a record and its transition, the
 * validity rules, agreement with a binding, and the errors of decoding. Cases start mostly from
 * `validPayload`, a well-formed body for a given transition, and change one detail, so a different
 * answer can be traced to that detail. Rows that stay valid after a change matter as much as the
 * refused ones, since they show which fields validity leaves alone. The last part fixes raw values
 * and keys of the records themselves.
 */
#include "VeskCore/wire-protocol/HelperWirePayload.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VeskCore/network-state/testing/JsonEdit.hpp"
#include "VeskCore/wire-protocol/testing/WireFixtures.hpp"

namespace vesk {
namespace {

using T = HelperTransition;
using testing::validPayload;

// Returns a copy that the caller may alter freely. `std::get` throws if R is not the record of
// that transition, so a wrong pairing fails at once.
template <class R>
R recordOf(HelperTransition transition) {
    return std::get<R>(validPayload(transition).value());
}

TEST(HelperWirePayload, EachCaseBelongsToTheTransitionOfItsPositionAndEncodesKindFirst) {
    // Walks the enumeration rather than a list of its own, so a new transition is covered without
    // a change here, provided that `validPayload` knows it.
    for (HelperTransition transition : allCases<HelperTransition>()) {
        const HelperWirePayload payload = validPayload(transition);
        // The transition is derived from the record's position in the variant, so reordering
        // either the variant or the enumeration alone breaks this.
        EXPECT_EQ(payload.transition(), transition);
        EXPECT_TRUE(payload.isValid()) << rawValue(transition);
        const std::string text = *json::encode(payload);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: the kind must come before the value, and the value must be an object.
        EXPECT_EQ(text.rfind(R"({"kind":")" + std::string(rawValue(transition)) + R"(","value":{)", 0), 0u) << text;
        // Decoding goes through the payload's own `decode`, as its coder offers no reading side.
        auto back = HelperWirePayload::decode(*json::parseDocument(text));
        ASSERT_TRUE(back.ok()) << text;
        EXPECT_EQ(*back, payload);
    }
    // Same fields in another order are another payload; payloads of different cases never equal.
    EXPECT_NE(HelperWirePayload(SnapshotCollectionRequest{{NetworkSnapshotField::ipv6State,
                                                           NetworkSnapshotField::routingTableState}}),
              validPayload(T::takeSnapshot));
    // Both records are default-built with empty strings, so the case alone makes them differ.
    EXPECT_NE(HelperWirePayload(SessionBindingRequest{}), HelperWirePayload(VerifyRequest{}));
}

// A row holds a function rather than a payload, so each body is built in the loop below from a
// fresh record and no change leaks into another row.
TEST(HelperWirePayload, ValidityChecksTokensAndTheKindsConditionsAndNothingElse) {
    using Change = std::function<HelperWirePayload()>;
    // The longest token accepted; `tooLong` below is one character over.
    const std::string longest(128, 'a');
    const std::string tooLong(129, 'a');
    // The valid rows mark the limits of the check: an empty range start, process identity or bind
    // interface passes, and so does a DNS server text that is not an address. Clearing the
    // hardware port name is enough to spoil a claim. The non-ASCII literal is split in two because
    // the "a" after \xA9 would otherwise be read as another hexadecimal digit.
    const struct {
        const char* name;
        Change payload;
        bool valid;
    } cases[] = {
        {"token of 128 characters", [&] { auto r = recordOf<VerifyRequest>(T::verify); r.expectedStateHash = longest; return HelperWirePayload(r); }, true},
        {"token of 129 characters", [&] { auto r = recordOf<VerifyRequest>(T::verify); r.expectedStateHash = tooLong; return HelperWirePayload(r); }, false},
        {"empty token", [] { auto r = recordOf<VerifyRequest>(T::verify); r.verificationProfileID = ""; return HelperWirePayload(r); }, false},
        {"token with a space", [] { auto r = recordOf<ArmEmergencyBarrierRequest>(T::armEmergencyBarrier); r.preflightHash = "a b"; return HelperWirePayload(r); }, false},
        {"token with a slash", [] { auto r = recordOf<RestoreSnapshotRequest>(T::restoreSnapshot); r.stepID = "a/b"; return HelperWirePayload(r); }, false},
        {"token with a colon", [] { auto r = recordOf<SessionBindingRequest>(T::beginSession); r.policyHash = "sha256:ab"; return HelperWirePayload(r); }, false},
        {"token with a plus", [] { auto r = recordOf<RefreshAllowedDestinationsRequest>(T::refreshAllowedDestinations); r.resolverPlanHash = "a+b"; return HelperWirePayload(r); }, false},
        {"token with a non-ASCII letter", [] { auto r = recordOf<VerifyDeviceLeaseRequest>(T::verifyDeviceLease); r.leaseIdentifier = "l\xC3\xA9" "ase"; return HelperWirePayload(r); }, false},
        {"short hash", [] { auto r = recordOf<StopRoutingSessionRequest>(T::stopRoutingSession); r.rollbackPlanHash = "abc"; return HelperWirePayload(r); }, true},
        {"verify without proof", [] { auto r = recordOf<VerifyRequest>(T::verify); r.requiresDynamicAnchorFidelityProof = false; return HelperWirePayload(r); }, true},
        {"snapshot of no fields", [] { return HelperWirePayload(SnapshotCollectionRequest{}); }, false},
        {"snapshot of all eight fields", [] { auto all = allCases<NetworkSnapshotField>(); return HelperWirePayload(SnapshotCollectionRequest{{all.begin(), all.end()}}); }, true},
        {"snapshot field named twice", [] { return HelperWirePayload(SnapshotCollectionRequest{{NetworkSnapshotField::ipv6State, NetworkSnapshotField::ipv6State}}); }, false},
        {"claim with only a MAC address", [] { auto r = recordOf<ClaimRoutingInterfaceRequest>(T::claimRoutingInterface); r.controlledInterface.hardwarePortName.reset(); return HelperWirePayload(r); }, false},
        {"claim with an empty range start", [] { auto r = recordOf<ClaimRoutingInterfaceRequest>(T::claimRoutingInterface); r.subnet.dhcpRangeStart = ""; return HelperWirePayload(r); }, true},
        {"claim without a gateway", [] { auto r = recordOf<ClaimRoutingInterfaceRequest>(T::claimRoutingInterface); r.subnet.gatewayIPv4 = ""; return HelperWirePayload(r); }, false},
        {"claim without a CIDR", [] { auto r = recordOf<ClaimRoutingInterfaceRequest>(T::claimRoutingInterface); r.subnet.cidr = ""; return HelperWirePayload(r); }, false},
        {"DHCP with two DNS servers", [] { auto r = recordOf<StartPrivateDHCPRequest>(T::startPrivateDHCP); r.dhcp.offeredDNSServers.push_back("198.51.100.9"); return HelperWirePayload(r); }, false},
        {"DHCP with no DNS server", [] { auto r = recordOf<StartPrivateDHCPRequest>(T::startPrivateDHCP); r.dhcp.offeredDNSServers.clear(); return HelperWirePayload(r); }, false},
        {"DHCP without a lease", [] { auto r = recordOf<StartPrivateDHCPRequest>(T::startPrivateDHCP); r.dhcp.leaseIdentifier.reset(); return HelperWirePayload(r); }, false},
        {"DHCP with an empty lease", [] { auto r = recordOf<StartPrivateDHCPRequest>(T::startPrivateDHCP); r.dhcp.leaseIdentifier = ""; return HelperWirePayload(r); }, false},
        {"DHCP without a router", [] { auto r = recordOf<StartPrivateDHCPRequest>(T::startPrivateDHCP); r.dhcp.offeredRouterIPv4 = ""; return HelperWirePayload(r); }, false},
        {"DHCP with free texts of any kind", [] { auto r = recordOf<StartPrivateDHCPRequest>(T::startPrivateDHCP); r.dhcp.processIdentity = ""; r.dhcp.offeredDNSServers = {"not an address"}; return HelperWirePayload(r); }, true},
        {"DNS accepting outside resolvers", [] { auto r = recordOf<StartRestrictedDNSRequest>(T::startRestrictedDNS); r.resolver.acceptsExternalResolvers = true; return HelperWirePayload(r); }, false},
        {"DNS with no names", [] { auto r = recordOf<StartRestrictedDNSRequest>(T::startRestrictedDNS); r.resolver.allowedQNames.clear(); return HelperWirePayload(r); }, false},
        {"DNS without a client lease", [] { auto r = recordOf<StartRestrictedDNSRequest>(T::startRestrictedDNS); r.resolver.allowedClientLeaseIdentifier = ""; return HelperWirePayload(r); }, false},
        {"DNS with an empty bind interface", [] { auto r = recordOf<StartRestrictedDNSRequest>(T::startRestrictedDNS); r.resolver.bindInterface = ""; return HelperWirePayload(r); }, true},
        {"NAT allowing IPv6 forwarding", [] { auto r = recordOf<ConfigureForwardingAndNATRequest>(T::configureForwardingAndNAT); r.forwardingNAT.ipv6ForwardingAllowed = true; return HelperWirePayload(r); }, false},
        {"NAT without IPv4 forwarding", [] { auto r = recordOf<ConfigureForwardingAndNATRequest>(T::configureForwardingAndNAT); r.forwardingNAT.ipv4ForwardingRequired = false; return HelperWirePayload(r); }, false},
        {"NAT not scoped to the session", [] { auto r = recordOf<ConfigureForwardingAndNATRequest>(T::configureForwardingAndNAT); r.forwardingNAT.natScopedToSessionSubnet = false; return HelperWirePayload(r); }, false},
        {"NAT with a bad syntax proof", [] { auto r = recordOf<ConfigureForwardingAndNATRequest>(T::configureForwardingAndNAT); r.syntaxProofHash = "x y"; return HelperWirePayload(r); }, false},
        {"isolation on a lease expiry", [] { return HelperWirePayload(EmergencyIsolationRequest{EmergencyIsolationTrigger::helperLeaseExpired, "observed-1"}); }, true},
        {"isolation with a bad observed hash", [] { return HelperWirePayload(EmergencyIsolationRequest{EmergencyIsolationTrigger::operatorRequested, ""}); }, false},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure.
    for (const auto& c : cases) EXPECT_EQ(c.payload().isValid(), c.valid) << c.name;
}

// Agreement is asked without regard to validity, and kinds that repeat nothing from the binding
// must match whatever they are given.
TEST(HelperWirePayload, MatchesTheBindingsRepeatedFields) {
    const HelperWireBinding initiation = testing::initiationBinding();
    const HelperWireBinding preSnapshot = testing::preSnapshotBinding();
    const HelperWireBinding bound = testing::snapshotBinding();
    // A binding offers no way to alter its fields, so the variants are made by editing the plain
    // record and wrapping it afterwards.
    SnapshotBoundSessionBinding otherSessionRecord = testing::snapshotBinding();
    // Session and policy both change while the snapshot stays. That separates restoreSnapshot,
    // which still matches, from claimRoutingInterface, which does not.
    otherSessionRecord.sessionID = "vesk-session-2";
    otherSessionRecord.policyHash = "policy-2";
    const HelperWireBinding otherSession = otherSessionRecord;
    SnapshotBoundSessionBinding otherSnapshotRecord = testing::snapshotBinding();
    // Here the snapshot alone changes, so the refusals of startPrivateDHCP and stopRoutingSession
    // below can come only from the snapshot comparison.
    otherSnapshotRecord.snapshotHash = "snapshot-2";
    const HelperWireBinding otherSnapshot = otherSnapshotRecord;
    SessionInitiationBinding otherPolicyRecord = testing::initiationBinding();
    // The session stays the same, which shows that beginSession compares the policy too.
    otherPolicyRecord.policyHash = "policy-2";
    const HelperWireBinding otherPolicy = otherPolicyRecord;

    // The rows refer to the bindings above instead of copying them, so those must be declared
    // first and stay alive through the loop.
    const struct {
        HelperTransition transition;
        const HelperWireBinding& binding;
        bool matches;
    } cases[] = {
        {T::beginSession, initiation, true},
        {T::beginSession, preSnapshot, true},
        {T::beginSession, bound, false},  // even with equal session and policy
        {T::beginSession, otherPolicy, false},
        {T::takeSnapshot, otherSession, true},
        {T::verify, initiation, true},
        {T::emergencyIsolation, otherSnapshot, true},
        {T::restoreSnapshot, otherSession, true},  // only the snapshot is compared
        {T::restoreSnapshot, otherSnapshot, false},
        {T::restoreSnapshot, preSnapshot, false},
        {T::armEmergencyBarrier, bound, true},
        {T::armEmergencyBarrier, preSnapshot, false},
        {T::claimRoutingInterface, otherSession, false},
        {T::startPrivateDHCP, otherSnapshot, false},
        {T::stopRoutingSession, bound, true},
        {T::stopRoutingSession, otherSnapshot, false},
    };
    // Names the transition, the binding's stage and its session, since the rows have no names of
    // their own.
    for (const auto& c : cases)
        EXPECT_EQ(validPayload(c.transition).matches(c.binding), c.matches)
            << rawValue(c.transition) << " with " << rawValue(c.binding.kind()) << " " << c.binding.sessionID();
}

TEST(HelperWirePayload, AnUnreadableKindIsATagErrorAndAnUnreadableValueTheCodecs) {
    // One valid document that the cases below spoil in a single place.
    const std::string text = *json::encode(validPayload(T::restoreSnapshot));
    // Two unknown texts, a number and an absent key must all end in the same error. The number 11
    // is the place of the restore record counted from one, which shows that a position is not
    // accepted as a tag.
    for (const std::optional<json::Value>& kind :
         {std::optional<json::Value>(json::Value("RESTORE")), std::optional<json::Value>(json::Value("restore_snapshot")),
          std::optional<json::Value>(json::Value(std::int64_t{11})), std::optional<json::Value>()}) {
        auto decoded = HelperWirePayload::decode(*json::parseDocument(testing::editedJSON(text, {"kind"}, kind)));
        ASSERT_FALSE(decoded.ok());
        // The error is a variant, so equality checks both that it is a protocol error and which
        // one.
        EXPECT_EQ(decoded.error(), HelperWireValueDecodeError(HelperWireProtocolError::unknownPayloadTag));
    }
    // With the kind intact the codec's own errors come through: a missing "value" and a missing
    // field inside it are both keyNotFound, and a boolean in place of a text is a typeMismatch,
    // not converted.
    const struct {
        std::vector<std::string> path;
        std::optional<json::Value> replacement;
        json::DecodeError::Kind kind;
    } faults[] = {
        {{"value"}, std::nullopt, json::DecodeError::Kind::keyNotFound},
        {{"value", "stepID"}, std::nullopt, json::DecodeError::Kind::keyNotFound},
        {{"value", "stepID"}, json::Value(true), json::DecodeError::Kind::typeMismatch},
    };
    for (const auto& fault : faults) {
        auto decoded =
            HelperWirePayload::decode(*json::parseDocument(testing::editedJSON(text, fault.path, fault.replacement)));
        ASSERT_FALSE(decoded.ok());
        // Null if the failure were a protocol error instead, so the assertion below must come
        // before the kind is read.
        const auto* error = std::get_if<json::DecodeError>(&decoded.error());
        ASSERT_NE(error, nullptr) << fault.path.back();
        EXPECT_EQ(error->kind, fault.kind) << fault.path.back();
    }
    // The binding's decoder has its own tag error.
    auto binding = HelperWireBinding::decode(*json::parseDocument(R"({"kind":"session_initiation","value":{}})"));
    // The tag differs from SESSION_INITIATION in letter case alone, so tags are compared exactly.
    // The value lacks both of its keys, yet the tag error is reported, so the kind is judged
    // first.
    ASSERT_FALSE(binding.ok());
    EXPECT_EQ(binding.error(), HelperWireValueDecodeError(HelperWireProtocolError::unknownBindingTag));
}

TEST(HelperWirePayloadRecords, EnumerationsKeepTheirRawValuesAndRecordsTheirKeys) {
    // Two enumerations share the case name stateDrift but not its raw value: "stateDrift" here and
    // "state_drift" for the operator's reason code. Each must refuse the other's spelling.
    EXPECT_EQ(enumFromRaw<EmergencyIsolationTrigger>("stateDrift"), EmergencyIsolationTrigger::stateDrift);
    EXPECT_EQ(enumFromRaw<EmergencyIsolationTrigger>("state_drift"), std::nullopt);
    EXPECT_EQ(enumFromRaw<OperatorVisibleReasonCode>("state_drift"), OperatorVisibleReasonCode::stateDrift);
    EXPECT_EQ(enumFromRaw<OperatorVisibleReasonCode>("stateDrift"), std::nullopt);
    // Differs from ipv6State in one capital letter, which is enough to be unknown.
    EXPECT_EQ(enumFromRaw<NetworkSnapshotField>("ipv6state"), std::nullopt);
    EXPECT_EQ(rawValue(StopReasonCode::rollbackComplete), "rollback_complete");
    // Also fixes the order of the cases, since a field appended after this one would become the
    // last.
    EXPECT_EQ(rawValue(allCases<NetworkSnapshotField>().back()), "macLocalBaseline");

    // An empty field list still codes; only validity refuses it.
    auto empty = json::decode<SnapshotCollectionRequest>(R"({"fields":[]})");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*json::encode(*empty), R"({"fields":[]})");
    // The absent key is requiresDynamicAnchorFidelityProof. Its member has a default of false, but
    // decoding does not fall back on it.
    EXPECT_FALSE(json::decode<VerifyRequest>(R"({"expectedStateHash":"a","verificationProfileID":"b"})").ok());

    ClaimRoutingInterfaceRequest claim = std::get<ClaimRoutingInterfaceRequest>(validPayload(T::claimRoutingInterface).value());
    // Leaves an optional member unset, to see how the encoded tree shows it.
    claim.controlledInterface.macAddress.reset();
    const json::Value tree = *json::toValue(claim);
    // Six keys for the six fields of the claim; the interface and the subnet are nested objects
    // and count once each.
    EXPECT_EQ(tree.asObject()->size(), 6u);
    // An unset optional is left out of the object rather than written as null, so looking up its
    // key finds nothing.
    EXPECT_EQ(tree.find("controlledInterface")->find("macAddress"), nullptr);
}

}  // namespace
}  // namespace vesk
