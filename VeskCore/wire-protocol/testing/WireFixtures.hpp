/*
 * Builds requests for the wire tests out of a few shared constants. validRequest() asks
 * bindingFor() and validPayload() for the two halves belonging to one transition and hands them to
 * HelperWireRequest::make, and validDocument() encodes the result. Both halves read the same
 * session ID and hashes, so changing one half alone is enough to make them disagree. outcome()
 * goes the other way, reducing a decoding error to a short string that a test can compare.
 */
#pragma once
// Test support: one valid wire request per transition, all of one session,
// from which tests mutate a single field or key.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>

#include "VeskCore/wire-protocol/HelperWireRequest.hpp"

namespace vesk {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads belong in the enums'
// own namespace and not in vesk::testing below. With them a failed comparison shows the case by
// name.
inline void PrintTo(HelperWireProtocolError error, std::ostream* out) { *out << caseName(error); }
inline void PrintTo(HelperTransition transition, std::ostream* out) { *out << rawValue(transition); }

}  // namespace vesk

namespace vesk::testing {

inline const std::string sessionID = "vesk-session-1";
inline const std::string policyHash = "policy-1";
inline const std::string snapshotHash = "snapshot-1";

inline SessionInitiationBinding initiationBinding() { return {sessionID, policyHash}; }
// The default sequence is 1 here and 2 in snapshotBinding(), with the same epoch and barrier, so
// the defaults read as consecutive steps of one session.
inline PreSnapshotSessionBinding preSnapshotBinding(std::int64_t sequence = 1) {
    return {sessionID, policyHash, "epoch-1", sequence, "barrier-1"};
}
// Filled by position: the first four values are all strings, so swapping two of them would still
// compile and only show up as a mismatch at run time.
inline SnapshotBoundSessionBinding snapshotBinding(std::int64_t sequence = 2) {
    return {sessionID, policyHash, snapshotHash, "epoch-1", sequence, "barrier-1"};
}

// The binding kind each transition goes with.
inline HelperWireBinding bindingFor(HelperTransition transition) {
    // Two transitions are named and the rest fall through to the snapshot binding, so a newly
    // added transition gets that one without a compiler warning.
    if (transition == HelperTransition::beginSession) return initiationBinding();
    if (transition == HelperTransition::takeSnapshot) return preSnapshotBinding();
    return snapshotBinding();
}

// The two unset optionals make this identity cover the absent case too. The name matches the one
// in the startRestrictedDNS payload below.
inline ControlledInterfaceIdentity claimedInterface() {
    return {"en7", "iPhone USB", "aa:bb:cc:dd:ee:ff", std::nullopt, "ethernet", std::nullopt, "claim-1"};
}

// A payload of each transition that keeps every rule and agrees with bindingFor().
inline HelperWirePayload validPayload(HelperTransition transition) {
    using T = HelperTransition;
    // There is no default label, so a compiler that warns about unhandled enum cases can point
    // here when a transition is added.
    switch (transition) {
        case T::beginSession: return SessionBindingRequest{sessionID, policyHash};
        case T::takeSnapshot:
            return SnapshotCollectionRequest{{NetworkSnapshotField::routingTableState, NetworkSnapshotField::ipv6State}};
        case T::verify: return VerifyRequest{"state-1", "gate_a", true};
        case T::armEmergencyBarrier:
            return ArmEmergencyBarrierRequest{sessionID, policyHash, snapshotHash, "barrier-plan-1", "preflight-1"};
        case T::claimRoutingInterface:
            // A /28 leaves four host bits, so its addresses end in 0 to 15 and its usable hosts in
            // 1 to 14. The three addresses here end in 1, 2 and 14, all inside that range.
            return ClaimRoutingInterfaceRequest{sessionID,
                                                policyHash,
                                                snapshotHash,
                                                claimedInterface(),
                                                {"198.51.100.0/28", "198.51.100.1", "198.51.100.2", "198.51.100.14"},
                                                "preflight-1"};
        case T::startPrivateDHCP:
            return StartPrivateDHCPRequest{
                sessionID, policyHash, snapshotHash, "interface-digest-1",
                {"com.tessaline.bootpd", "/etc/bootpd.plist", "lease-1", "198.51.100.1", {"198.51.100.1"}}};
        case T::startRestrictedDNS:
            return StartRestrictedDNSRequest{sessionID, policyHash, snapshotHash, "interface-digest-1",
                                             {"en7", "198.51.100.1", "lease-1", {"apple.com"}, false}};
        case T::configureForwardingAndNAT:
            return ConfigureForwardingAndNATRequest{sessionID,
                                                    policyHash,
                                                    snapshotHash,
                                                    "interface-digest-1",
                                                    {"en0", "198.51.100.0/28", true, false, true},
                                                    "pf-rules-1",
                                                    "syntax-proof-1"};
        case T::refreshAllowedDestinations:
            return RefreshAllowedDestinationsRequest{sessionID, policyHash, snapshotHash, "allowlist-1",
                                                     "resolver-plan-1"};
        case T::verifyDeviceLease:
            return VerifyDeviceLeaseRequest{sessionID, policyHash, snapshotHash, "interface-digest-1", "lease-1"};
        // Unlike most payloads here, this one has no session ID or policy hash, and its snapshot
        // hash comes last.
        case T::restoreSnapshot: return RestoreSnapshotRequest{"rollback-plan-1", "step-1", snapshotHash};
        case T::emergencyIsolation: return EmergencyIsolationRequest{EmergencyIsolationTrigger::stateDrift, "observed-1"};
        case T::stopRoutingSession:
            return StopRoutingSessionRequest{sessionID, policyHash, snapshotHash, StopReasonCode::operatorStop,
                                             "rollback-plan-1"};
    }
    return SessionBindingRequest{};
}

inline HelperWireRequest validRequest(HelperTransition transition) {
    // The request and idempotency identifiers are fixed, so two requests made here share both; a
    // test that needs them distinct must set its own.
    auto request = HelperWireRequest::make("request-1", "idempotency-1", bindingFor(transition), transition,
                                           validPayload(transition));
    // An ASSERT macro returns void and cannot be used in a function that returns a value, hence
    // EXPECT.
    EXPECT_TRUE(request.ok()) << rawValue(transition);
    return *request;
}

// The encoded bytes of a valid request.
inline std::string validDocument(HelperTransition transition = HelperTransition::verify) {
    return *validRequest(transition).encoded();
}

// Which way a strict decoding failed.
inline std::string outcome(const HelperWireDecodeError& error) {
    // Only protocol errors keep their case name: a top-level array gives "invalidPayload", while a
    // bare scalar gives "parse error". The other two kinds become fixed texts, so tests do not
    // depend on message wording.
    if (const auto* protocol = std::get_if<HelperWireProtocolError>(&error)) return std::string(caseName(*protocol));
    if (std::holds_alternative<json::ParseError>(error)) return "parse error";
    return "decoding error";
}

}  // namespace vesk::testing
