#pragma once
// A set of profile validation packets is judged as a whole: every packet by
// its own readiness, packets for the apple-activation, full-internet and
// local-networks modes required, and no identifier, packet reference,
// session, owner approval or before-state evidence shared by two packets. A
// report without blockers makes the set ready for profile-specific review
// only. The set travels as a bare JSON array of packet evidence objects.

#include <string>
#include <vector>

#include "VeskCore/acceptance-gates/OperatorProfileValidationPacketReadiness.hpp"
#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

// In check order, which is the order of every report.
VESK_ENUM_RAW(OperatorProfileValidationPacketSetBlocker,
              (missingAppleActivationPacket, "missing_apple_activation_packet"),
              (missingFullInternetIPv4Packet, "missing_full_internet_ipv4_packet"),
              (missingLocalSelectedNetworksPacket, "missing_local_selected_networks_packet"),
              (duplicatePacketID, "duplicate_packet_id"),
              (duplicatePacketReference, "duplicate_packet_reference"),
              (duplicateSessionID, "duplicate_session_id"),
              (duplicateOwnerApprovalReference, "duplicate_owner_approval_reference"),
              (duplicateBeforeStateEvidenceReference, "duplicate_before_state_evidence_reference"),
              (packetReadinessBlocked, "packet_readiness_blocked"))

struct OperatorProfileValidationPacketSetReadinessReport {
    std::string schemaVersion;  // the packet readiness schema: the set has none of its own
    std::vector<OperatorProfileValidationPacketSetBlocker> blockers;
    std::vector<OperatorProfileValidationPacketReadinessReport> packetReports;  // in input order
    std::string decisionInputSHA256;  // stable hash of the whole set, or empty

    bool readyForOPUX7ProfileSpecificReviewOnly() const { return blockers.empty(); }
    static constexpr bool executionAuthorizedByModel() { return false; }

    bool operator==(const OperatorProfileValidationPacketSetReadinessReport&) const = default;
};
VESK_FIELDS(OperatorProfileValidationPacketSetReadinessReport, schemaVersion, blockers, packetReports,
            decisionInputSHA256)
VESK_DECLARE_CODER(OperatorProfileValidationPacketSetReadinessReport)

namespace OperatorProfileValidationPacketSetReadinessBoundary {

// Judges the set; never fails.
OperatorProfileValidationPacketSetReadinessReport evaluate(
    const std::vector<OperatorProfileValidationPacketReadinessEvidence>& packets);

// True when two countable values are equal as text. Countable: not empty and
// no "PLACEHOLDER" in the upper-case form; nothing is trimmed or case-folded,
// so padded values and values that differ in case are compared as they stand.
bool hasDuplicateUsableValues(const std::vector<std::string>& values);

}  // namespace OperatorProfileValidationPacketSetReadinessBoundary

}  // namespace vesk
