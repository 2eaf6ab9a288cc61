/*
 * Holds the helper's contract as constant tables and hands out copies. The transition table is
 * built on first use and copied into the manifest, together with the forbidden APIs and the
 * heartbeat figures; the public functions then copy from these or build their list anew. Nothing
 * here carries out a transition. The wording, the order of rows and the order within lists are all
 * part of the encoded manifest, whose hash a test pins, so even a changed full stop is a change of
 * contract.
 */
#include "VeskCore/network-state/HelperContract.hpp"

namespace vesk::HelperContract {

namespace {

// Two transitions share a failure text and two an idempotency text.
constexpr const char* keepDenyArmed = "Stop route progression and keep emergency deny armed.";
// Used by the verify and verifyDeviceLease rows, as keepDenyArmed is by startPrivateDHCP and
// startRestrictedDNS. An edit changes both rows at once; if one row needs its own wording, give it
// its own literal.
constexpr const char* readOnlyRetry = "Read-only retry is safe and emits a correlated audit event.";

// Rows must stand in the order in which HelperTransition declares its cases, since the test uses a
// case's numeric value as the row index. That order is not a running order:
// configureForwardingAndNAT asks for dhcp_lease_verified, while verifyDeviceLease stands two rows
// below it. Dependencies show in the names instead, as when takeSnapshot puts out the
// snapshot_hash that armEmergencyBarrier takes in.
const std::vector<HelperTransitionSpec>& specTable() {
    using T = HelperTransition;
    // Each row is filled by position: transition, inputs, outputs, preconditions, postconditions,
    // failure behaviour, idempotency, audit events. The four middle lists have one type, and so do
    // the two texts, so a swapped pair still compiles. In the beginSession row the lists hold 4,
    // 2, 2 and 2 names, and "Reject without network mutation." is the failure text because it
    // comes before the idempotency text. As a local static the table is ready for a caller that
    // runs during the initialization of another source file.
    static const std::vector<HelperTransitionSpec> table{
        {T::beginSession,
         {"session_id", "policy_hash", "operator_approval_state", "helper_mode"},
         {"helper_state", "audit_event_hash"},
         {"authorized_client", "no_active_session_conflict"},
         {"session_bound", "no_access_widened"},
         "Reject without network mutation.",
         "Same idempotency key returns the original binding result.",
         {"helper_transition_requested", "helper_transition_result"}},
        {T::takeSnapshot,
         {"requested_snapshot_field_set", "read_only_collection_mode"},
         {"network_snapshot", "snapshot_hash", "warnings"},
         {"authorized_client", "session_bound"},
         {"snapshot_hash_available", "no_network_mutation"},
         "Return unavailable fields as warnings; do not widen access.",
         "Repeated read-only collection creates a new observation but does not mutate state.",
         {"snapshot_requested", "snapshot_result"}},
        {T::verify,
         {"expected_state_hash", "verification_profile", "drift_classes"},
         {"observed_state_hash", "verification_result", "drift_list", "pf_runtime_inventory", "dynamic_anchor_fidelity_proof"},
         {"authorized_client", "session_bound"},
         {"observed_state_reported"},
         "Return fail_closed when safety cannot be proven.",
         readOnlyRetry,
         {"verification_requested", "verification_result"}},
        {T::armEmergencyBarrier,
         {"session_id", "policy_hash", "snapshot_hash", "barrier_plan_hash", "expected_preflight_hash"},
         {"helper_state", "barrier_hash", "observed_state_hash"},
         {"authorized_client", "session_policy_snapshot_match", "divezerava_authored_barrier_plan"},
         {"emergency_deny_armed_before_route", "service_allowlist_empty", "no_access_widened"},
         "Reject before any usable downstream route exists; never widen access.",
         "Same barrier plan hash and idempotency key returns the original barrier receipt.",
         {"routing_barrier_arm_requested", "routing_barrier_arm_result"}},
        {T::claimRoutingInterface,
         {"session_id", "policy_hash", "snapshot_hash", "controlled_interface_identity", "subnet", "expected_preflight_hash"},
         {"claimed_interface_digest", "session_subnet_hash", "observed_state_hash"},
         {"authorized_client", "session_policy_snapshot_match", "emergency_deny_armed", "interface_identity_bound_beyond_bsd_name", "subnet_conflict_absent", "exclusive_session_lock_held"},
         {"selected_interface_claimed", "same_bsd_name_reuse_without_identity_match_rejected", "downstream_untrusted_until_verified"},
         "Keep emergency deny and require a new session on identity mismatch.",
         "Same interface digest and idempotency key returns the original claim; stale session/policy/snapshot bindings are rejected.",
         {"routing_interface_claim_requested", "routing_interface_claim_result"}},
        {T::startPrivateDHCP,
         {"session_id", "policy_hash", "snapshot_hash", "controlled_interface_digest", "dhcp_plan"},
         {"dhcp_process_identity", "lease_identifier", "observed_state_hash"},
         {"authorized_client", "emergency_deny_armed", "interface_claimed", "dhcp_offers_only_local_restricted_resolver"},
         {"private_dhcp_bound_to_controlled_interface", "external_dns_not_offered", "stale_global_lease_not_accepted"},
         keepDenyArmed,
         "Same DHCP plan hash and idempotency key returns the original bounded result.",
         {"routing_dhcp_start_requested", "routing_dhcp_start_result"}},
        {T::startRestrictedDNS,
         {"session_id", "policy_hash", "snapshot_hash", "controlled_interface_digest", "resolver_plan"},
         {"resolver_identity", "resolver_plan_hash", "observed_state_hash"},
         {"authorized_client", "emergency_deny_armed", "interface_claimed", "resolver_bound_to_gateway_and_lease"},
         {"device_dns_restricted_to_vesk_gateway", "only_active_service_qnames_allowed", "external_resolver_not_accepted"},
         keepDenyArmed,
         "Same resolver plan hash and idempotency key returns the original bounded result.",
         {"routing_dns_start_requested", "routing_dns_start_result"}},
        {T::configureForwardingAndNAT,
         {"session_id", "policy_hash", "snapshot_hash", "controlled_interface_digest", "forwarding_nat_plan", "pf_rules_hash", "syntax_validation_proof"},
         {"helper_state", "observed_state_hash"},
         {"authorized_client", "emergency_deny_armed", "dhcp_lease_verified", "restricted_resolver_verified", "nat_scoped_to_session_subnet", "ipv6_forwarding_forbidden"},
         {"ipv4_forwarding_and_nat_match_plan_or_fail_closed", "pf_policy_scoped_to_owned_session", "no_non_vesk_pf_ownership_changed"},
         "Keep emergency deny and fail closed; never widen access.",
         "Same plan hash and idempotency key must not duplicate mutable work; stale session/policy/snapshot bindings are rejected.",
         {"routing_forwarding_nat_requested", "routing_forwarding_nat_result"}},
        {T::refreshAllowedDestinations,
         {"session_id", "policy_hash", "snapshot_hash", "service_allowlist_hash", "resolver_plan_hash"},
         {"service_allowlist_hash", "observed_state_hash"},
         {"authorized_client", "restricted_resolver_verified", "policy_owned_by_state_manager"},
         {"allowed_destinations_match_active_qnames", "ttl_expiry_removes_stale_destinations", "helper_did_not_choose_policy"},
         "Keep prior safe allowlist or clear it; never add destinations from helper-local policy.",
         "Same allowlist hash and idempotency key returns the original refresh receipt.",
         {"routing_allowed_destinations_refresh_requested", "routing_allowed_destinations_refresh_result"}},
        {T::verifyDeviceLease,
         {"session_id", "policy_hash", "snapshot_hash", "controlled_interface_digest", "lease_identifier"},
         {"lease_verification_result", "observed_state_hash"},
         {"authorized_client", "private_dhcp_started", "interface_claimed"},
         {"lease_bound_to_controlled_interface", "stale_global_lease_rejected", "target_ready_still_requires_alternate_uplink_evidence"},
         "Keep session not target-ready and preserve emergency deny.",
         readOnlyRetry,
         {"routing_device_lease_verify_requested", "routing_device_lease_verify_result"}},
        {T::restoreSnapshot,
         {"rollback_plan_hash", "step_id", "target_snapshot_hash"},
         {"step_result", "observed_state_hash", "residual_differences"},
         {"authorized_client", "valid_rollback_plan", "session_hash_match"},
         {"step_verified_or_fail_closed"},
         "Continue safe undo where possible, then remain fail-closed.",
         "Step id is applied at most once per rollback plan hash.",
         {"rollback_step_requested", "rollback_step_result"}},
        {T::emergencyIsolation,
         {"trigger_event", "current_observed_state_hash"},
         {"allowlist_empty", "owned_route_blocked", "manual_recovery_required"},
         {"authorized_client_or_helper_internal_lease_expiry"},
         {"fail_closed"},
         "Prefer blocked/manual-recovery state over any restored connectivity.",
         "Repeated emergency isolation preserves fail-closed state.",
         {"emergency_isolation_requested", "emergency_isolation_result"}},
        {T::stopRoutingSession,
         {"session_id", "policy_hash", "snapshot_hash", "stop_reason", "rollback_plan_hash"},
         {"stop_result", "helper_state", "manual_recovery_required"},
         {"authorized_client", "session_hash_match", "divezerava_authored_stop_plan", "no_newer_emergency_barrier_removed"},
         {"stopped_restored_or_manual_recovery_required", "helper_did_not_choose_policy_or_rollback_order"},
         "If restore cannot be proven, stop in manual recovery required state.",
         "Stop may be retried without widening access.",
         {"stop_requested", "stop_result"}},
    };
    // The reference stays valid after the call because the table has static storage.
    return table;
}

// The first call also builds the transition table, through specTable(). Neither specTable() nor
// forbiddenAPIs() may ever call back into this function, because re-entering the initializer of a
// local static is undefined behaviour.
const HelperContractManifest& manifestValue() {
    // Filled by position as well: schema version, boundary and role are three strings in a row,
    // and the two numbers share a type. The interval of 2000 milliseconds comes before the
    // threshold of 3, so three heartbeats span 6000 milliseconds; swapped, they would compile as a
    // 3 millisecond interval and a threshold of 2000.
    static const HelperContractManifest value{"vesk.helper.transitions.v1",
                                              "ServiceManagement/XPC privileged helper",
                                              "deterministic_executor",
                                              forbiddenAPIs(),
                                              2000,
                                              3,
                                              specTable()};
    return value;
}

}  // namespace

// Copies all thirteen rows with their strings, so keep the result in a variable when reading
// several rows. A reference to an element of the returned temporary, such as transitionSpecs()[0],
// dangles once the full expression ends.
std::vector<HelperTransitionSpec> transitionSpecs() { return specTable(); }

// Builds a new vector on each call, whereas the manifest keeps the one it received when it was
// first built. The order counts: vectors compare element by element, and the list is encoded as it
// stands.
std::vector<std::string> forbiddenAPIs() {
    return {"RunCommand", "arbitrary_shell", "gui_provided_command_string", "generic_file_write_delete",
            "raw_hostname_policy_decision"};
}

// The copy includes the transition table and the forbidden list, so a caller may edit its manifest
// without changing what the next caller gets.
HelperContractManifest manifest() { return manifestValue(); }

}  // namespace vesk::HelperContract

namespace vesk {

// These stand in vesk and not in HelperContract because both structs, and the declarations of
// their coders, belong to vesk.
VESK_DEFINE_CODER(HelperTransitionSpec)
VESK_DEFINE_CODER(HelperContractManifest)

}  // namespace vesk
