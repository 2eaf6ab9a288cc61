/*
 * Holds the rules for each kind of request body and for its agreement with the request's binding.
 * Both questions are answered by visiting the variant with a function object, `Validity` or
 * `Agreement`, whose overload is picked by the record type. The two are independent: a payload may
 * be valid and still not match, so a caller needs both answers. Decoding applies neither.
 */
#include "VeskCore/wire-protocol/HelperWirePayload.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>

#include "VeskCore/foundations/SafeToken.hpp"

namespace vesk {

namespace {

// Takes pointers because an initializer list of strings would copy each field. Stops at the first
// field that is not a safe token.
bool tokens(std::initializer_list<const std::string*> fields) {
    return std::all_of(fields.begin(), fields.end(), [](const std::string* field) { return isSafeToken(*field); });
}

// The set drops repeats, so two equal fields give a set of size 1 against a list of size 2.
bool distinct(const std::vector<NetworkSnapshotField>& fields) {
    return std::set<NetworkSnapshotField>(fields.begin(), fields.end()).size() == fields.size();
}

// One overload for each record of the variant; `std::visit` does not compile if a new record has
// none.
struct Validity {
    bool operator()(const SessionBindingRequest& r) const { return tokens({&r.sessionID, &r.policyHash}); }
    bool operator()(const SnapshotCollectionRequest& r) const {
        // The size is compared with the number of enumerators first, so an overlong list is
        // refused before a set is built from it.
        return !r.fields.empty() && r.fields.size() <= allCases<NetworkSnapshotField>().size() && distinct(r.fields);
    }
    bool operator()(const VerifyRequest& r) const { return tokens({&r.expectedStateHash, &r.verificationProfileID}); }
    bool operator()(const ArmEmergencyBarrierRequest& r) const {
        return tokens({&r.sessionID, &r.policyHash, &r.snapshotHash, &r.barrierPlanHash, &r.preflightHash});
    }
    bool operator()(const ClaimRoutingInterfaceRequest& r) const {
        return tokens({&r.sessionID, &r.policyHash, &r.snapshotHash, &r.preflightHash}) &&
               r.controlledInterface.isBoundBeyondBSDName() && !r.subnet.cidr.empty() && !r.subnet.gatewayIPv4.empty();
    }
    // The optional lease is tested before it is dereferenced; keep that order. Exactly one DNS
    // server is required, so an empty list fails as well as a list of two.
    bool operator()(const StartPrivateDHCPRequest& r) const {
        return tokens({&r.sessionID, &r.policyHash, &r.snapshotHash, &r.controlledInterfaceDigest}) &&
               r.dhcp.leaseIdentifier && !r.dhcp.leaseIdentifier->empty() && r.dhcp.offeredDNSServers.size() == 1 &&
               !r.dhcp.offeredRouterIPv4.empty();
    }
    bool operator()(const StartRestrictedDNSRequest& r) const {
        return tokens({&r.sessionID, &r.policyHash, &r.snapshotHash, &r.controlledInterfaceDigest}) &&
               r.resolver.allowedClientLeaseIdentifier && !r.resolver.allowedClientLeaseIdentifier->empty() &&
               !r.resolver.allowedQNames.empty() && !r.resolver.acceptsExternalResolvers;
    }
    // Beyond the tokens, three flags must hold one fixed combination: NAT scoped to the session
    // subnet, IPv4 forwarding on and IPv6 forwarding off.
    bool operator()(const ConfigureForwardingAndNATRequest& r) const {
        return tokens({&r.sessionID, &r.policyHash, &r.snapshotHash, &r.controlledInterfaceDigest, &r.pfRulesHash,
                       &r.syntaxProofHash}) &&
               r.forwardingNAT.natScopedToSessionSubnet && r.forwardingNAT.ipv4ForwardingRequired &&
               !r.forwardingNAT.ipv6ForwardingAllowed;
    }
    bool operator()(const RefreshAllowedDestinationsRequest& r) const {
        return tokens({&r.sessionID, &r.policyHash, &r.snapshotHash, &r.serviceAllowlistHash, &r.resolverPlanHash});
    }
    bool operator()(const VerifyDeviceLeaseRequest& r) const {
        return tokens({&r.sessionID, &r.policyHash, &r.snapshotHash, &r.controlledInterfaceDigest, &r.leaseIdentifier});
    }
    bool operator()(const RestoreSnapshotRequest& r) const {
        return tokens({&r.rollbackPlanHash, &r.stepID, &r.targetSnapshotHash});
    }
    bool operator()(const EmergencyIsolationRequest& r) const { return tokens({&r.observedStateHash}); }
    bool operator()(const StopRoutingSessionRequest& r) const {
        return tokens({&r.sessionID, &r.policyHash, &r.snapshotHash, &r.rollbackPlanHash});
    }
};

// A record that restates the session, policy and snapshot of a snapshot-bound binding.
template <class R>
concept RestatesSnapshotBinding = requires(const R& r) {
    r.sessionID;
    r.policyHash;
    r.snapshotHash;
};

// Keeps a reference to the binding, so it must not outlive the call that visits with it.
struct Agreement {
    const HelperWireBinding& binding;

    // Accepts a session initiation or a pre-snapshot binding, but not a snapshot-bound one, even
    // when session and policy are equal.
    bool operator()(const SessionBindingRequest& r) const {
        return r.sessionID == binding.sessionID() && r.policyHash == binding.policyHash() &&
               binding.kind() != HelperWireBindingKind::snapshotBoundSession;
    }
    bool operator()(const SnapshotCollectionRequest&) const { return true; }
    bool operator()(const VerifyRequest&) const { return true; }
    bool operator()(const EmergencyIsolationRequest&) const { return true; }
    // The record carries no session or policy, so the snapshot is the one thing to compare; a
    // binding without a snapshot never matches.
    bool operator()(const RestoreSnapshotRequest& r) const {
        const std::string* snapshot = binding.snapshotHash();
        return snapshot != nullptr && r.targetSnapshotHash == *snapshot;
    }
    // Serves the records that carry all three fields. A new record that lacks one of them needs
    // its own overload above, or the visit does not compile.
    template <RestatesSnapshotBinding R>
    bool operator()(const R& r) const {
        // Null before the snapshot stage, so it is tested below before the comparison reads it.
        const std::string* snapshot = binding.snapshotHash();
        return r.sessionID == binding.sessionID() && r.policyHash == binding.policyHash() && snapshot != nullptr &&
               r.snapshotHash == *snapshot;
    }
};

}  // namespace

bool HelperWirePayload::isValid() const { return std::visit(Validity{}, value_); }

bool HelperWirePayload::matches(const HelperWireBinding& binding) const {
    return std::visit(Agreement{binding}, value_);
}

Result<HelperWirePayload, HelperWireValueDecodeError> HelperWirePayload::decode(const json::Value& value,
                                                                               const json::PathNode* path) {
    VESK_TRY(Value decoded,
             Tagged::decode(value, HelperWireProtocolError::unknownPayloadTag, json::standardForm, path));
    // The tag type selects the private constructor for a whole variant, which the public template
    // deliberately excludes.
    return HelperWirePayload(FromValue{}, std::move(decoded));
}

}  // namespace vesk
