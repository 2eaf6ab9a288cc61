#pragma once
// The schema texts and fixed references of the owned-routing record family.
// Each is one line of text; readers compare them exactly.

#include <string_view>

namespace vesk::OwnedRoutingSchema {

inline constexpr std::string_view sessionPlanVersion = "vesk.owned-routing.session-plan.v1";
inline constexpr std::string_view nonTargetInterfaceBindingAttestationVersion =
    "vesk.owned-routing.non-target-interface-binding-attestation.v1";
inline constexpr std::string_view nonTargetInterfaceBindingNonceProvenanceVersion =
    "vesk.owned-routing.non-target-interface-binding-nonce-provenance.v1";
inline constexpr std::string_view nonTargetInterfaceBindingPrivateReceiptSealVersion =
    "vesk.owned-routing.non-target-interface-binding-private-receipt-seal.v1";
inline constexpr std::string_view nonTargetInterfaceBindingCollectorProvenanceVersion =
    "vesk.owned-routing.non-target-interface-binding-collector-provenance.v1";
inline constexpr std::string_view gateAAcceptanceVersion = "vesk.owned-routing.gate-a-acceptance.v1";
inline constexpr std::string_view gateBReadinessVersion = "vesk.owned-routing.gate-b-readiness.v1";
inline constexpr std::string_view phase20AcceptanceVersion = "vesk.owned-routing.phase20-acceptance.v1";
// The only read-only command set the Gate A and Phase 20 evidence may name.
inline constexpr std::string_view gateACommandSetReference = "P20-001 Gate A read-only command set v1";
// The Gate B template; a materialized command set must not still name it.
inline constexpr std::string_view gateBTemplateReference = "P20-002 Gate B live command-set template v1";
// A fixed sentence of the owner approval phrase of Gate B and Phase 20.
inline constexpr std::string_view gateBLiveRoutingAwareness =
    "I understand Gate B includes live interface/DHCP/DNS/forwarding/NAT/PF routing mutation on the named non-target "
    "device and rollback verification.";

}  // namespace vesk::OwnedRoutingSchema
