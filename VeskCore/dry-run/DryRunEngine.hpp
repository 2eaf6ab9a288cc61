#pragma once
// A whole controlled session simulated on built-in sample data: the sample
// profile and what the policy pipeline derives from it, the enforcement plan
// with its PF ruleset text, a sample snapshot, rollback and teardown records,
// owned-routing fixtures, PF anchor-fidelity and restoration records, a
// 20-event audit chain and 24 acceptance checks. Nothing on the machine is
// read or changed: no file, process, network or clock; the PF text is only
// built, never loaded. Equal arguments give equal reports.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/dry-run/DryRunReport.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/network-state/RuntimeCollection.hpp"

namespace vesk {

// A failing stage's error, passed on unchanged: a stable hash that could not
// encode its value, or a PF inventory command that would change the system.
using DryRunFailure = RuntimeCollectionFailure;

namespace DryRunSample {
// The dry-run session and its fixed names.
inline constexpr std::string_view sessionID = "dry-run-session";
inline constexpr std::string_view controlledInterfaceName = "en13";
inline constexpr std::string_view sessionSubnetCIDR = "172.31.240.0/24";
inline constexpr std::string_view downstreamTable = "<vesk_downstream_allowed_v4>";
inline constexpr std::string_view macControlTable = "<vesk_mac_control_v4>";
inline constexpr std::string_view operatorControlTable = "<vesk_operator_control_v4>";
inline constexpr std::string_view anchorName = "com.vesk.davurero";
inline constexpr std::string_view tableName = "vesk_downstream_allowed_v4";
// The two Apple device-activation hosts the sample profile allows.
inline constexpr std::string_view ppqHost = "ppq.apple.com";
inline constexpr std::string_view humbHost = "humb.apple.com";
inline constexpr std::string_view restrictedResolverSource = "vesk-local-restricted-resolver";
inline constexpr std::string_view macSystemResolverSource = "mac-system-resolver";
// 2026-09-10T00:28:20Z; every observation answers for 300 seconds.
inline constexpr double observedAtUnixSeconds = 1789000100;
inline constexpr std::int64_t observationTTLSeconds = 300;
}  // namespace DryRunSample

namespace DryRunEngine {

// The whole simulation. `operatorControlChannel` goes into the enforcement
// plan (absent: the sample channel); `observationAddressOverrides` replaces
// the addresses of the named hosts in the observations.
Result<DryRunReport, DryRunFailure> run(
    const std::optional<OperatorControlChannel>& operatorControlChannel,
    const std::map<std::string, std::vector<IPAddress>>& observationAddressOverrides);

// The sample profile: PPQ and HUMB, each over TCP and UDP, port 443 only.
ForensicProfile firstProfile();
// The restricted DNS plan of the sample session on "en13".
RestrictedDNSPlan sampleRestrictedDNSPlan();

// One observation per host name of every rule, rule by rule. The binding
// hash defaults to the plan's stable hash; a host in `addressOverrides` takes
// that list as it is (even empty).
Result<std::vector<DNSObservation>, json::EncodeError> makeObservations(
    const ForensicProfile& profile, const RestrictedDNSPlan& restrictedDNSPlan,
    const std::optional<std::string>& restrictedResolverBindingHash,
    const std::map<std::string, std::vector<IPAddress>>& addressOverrides);
// One destination per IPv4 address and port of each accepted (or Mac-control)
// observation, address-major, in observation order.
Result<std::vector<AllowedDestination>, json::EncodeError> makeAllowedDestinations(
    const std::vector<DNSObservation>& observations);
// True when every destination carries exactly `bindingHash`; true for none.
bool destinationsBoundToRestrictedResolver(const std::vector<AllowedDestination>& destinations,
                                           std::string_view bindingHash);

// The one downstream service trace of the observations and destinations.
std::vector<ShellReferenceServiceTrace> makeShellReferenceServiceTraces(
    const std::vector<DNSObservation>& observations, const std::vector<AllowedDestination>& downstreamDestinations,
    std::string_view downstreamTable, std::string_view controlledInterfaceName);
// The 18 rows of the PF reference policy matrix; the texts go in unchecked.
std::vector<PFReferencePolicyTrace> makePFReferencePolicyMatrix(std::string_view controlledInterfaceName,
                                                                std::string_view sessionSubnetCIDR,
                                                                std::string_view restrictedDNSAddress,
                                                                std::string_view downstreamTable,
                                                                std::string_view macControlPlaneTable);
// Whether the traces keep the PPQ/HUMB service on the downstream plane only.
bool serviceTracesProvePlaneSeparation(const std::vector<ShellReferenceServiceTrace>& traces);

NetworkSnapshot sampleSnapshot();
OwnedRoutingSessionPlan sampleOwnedRoutingSessionPlan(std::string_view sessionID, std::string_view policyHash,
                                                      std::string_view snapshotHash);
// The operator's start request for the sample plan and its decision.
OwnedRoutingLifecycleDecision makeOwnedRoutingLifecycleDecision(std::string_view sessionID,
                                                                std::string_view policyHash,
                                                                std::string_view snapshotHash);

StaticTeardownTrace makeStaticTeardownTrace(const OwnedRoutingSessionPlan& sessionPlan,
                                            std::string_view targetSnapshotHash);
// Whether the trace undoes everything of the dry-run session under `rollback`.
bool staticTeardownTraceProvesCleanup(const StaticTeardownTrace& trace, const RollbackPlan& rollback);

std::vector<OwnedRoutingObservation> makeOwnedRoutingObservationFixtures();
// One mapping per observation, decided by its verdict alone.
std::vector<OwnedRoutingRuntimeMapping> makeOwnedRoutingRuntimeMappings(
    const std::vector<OwnedRoutingObservation>& observations);
PostRollbackRouteSafetyRuntimeMapping makePostRollbackRouteSafetyRuntimeMapping(
    const PostRollbackRouteSafetyCheck& check);

// The five confirmation prompts of the owned-routing lifecycle actions.
std::vector<OperatorPromptRequirement> makeOperatorPromptRequirements();
// A rollback that would lose the external dynamic anchor "amn/*".
PFAnchorFidelityCheck makePFAnchorFidelityCheck();

OperatorControlChannel sampleOperatorControlChannel();
// A channel to each address (sorted as text, duplicates kept) on port 443.
OperatorControlChannel makeOperatorControlChannel(std::vector<std::string> addresses,
                                                  std::string operatorEgressInterface,
                                                  std::vector<std::string> blockedDownstreamInterfaces, Date expiresAt);
// The plan with its PF ruleset text. Never fails; the signature leaves room.
Result<EnforcementPlan, json::EncodeError> makeEnforcementPlan(
    const ForensicProfile& profile, std::string_view policyHash, const std::vector<AllowedDestination>& destinations,
    const RestrictedDNSPlan& restrictedDNSPlan, std::string_view controlledInterfaceName,
    std::string_view sessionSubnetCIDR, const std::vector<ShellReferenceServiceTrace>& shellReferenceServiceTraces,
    const std::optional<OperatorControlChannel>& operatorControlChannel);
std::vector<PolicyNegativeTrace> makeNegativePolicyTraces();
std::vector<StateDrift> makeDriftSimulations();
PFRuntimeRestorationBoundary makePFRuntimeRestorationBoundary(const NetworkSnapshot& snapshot,
                                                              std::string_view snapshotHash,
                                                              const PFAnchorFidelityCheck& anchorFidelity,
                                                              bool veskEnabledPFDuringSession,
                                                              std::optional<bool> observedAfterRollbackEnabled);
// The read-only PF inventory proof over the fixed command plan.
Result<DynamicAnchorFidelityRuntimeProof, RuntimeCollectionFailure> makeDynamicAnchorFidelityRuntimeProof(
    const PFAnchorFidelityCheck& anchorFidelity);

// The 24 checks over a report's artefacts (everything but `acceptance`), in
// the summary's order; fails only when the audit chain cannot be encoded.
struct CheckInputs {
    const ForensicProfile& profile;
    const std::vector<DNSObservation>& observations;
    const std::vector<AllowedDestination>& downstreamDestinations;
    const std::vector<AllowedDestination>& macControlPlaneDestinations;
    std::string_view restrictedResolverBindingHash;
    const EnforcementPlan& plan;
    const std::vector<StateDrift>& driftSimulations;
    const RollbackPlan& rollbackPlan;
    const StaticTeardownTrace& teardown;
    const AuditChain& auditChain;
    const OwnedRoutingLifecycleDecision& decision;
    const std::vector<OwnedRoutingObservation>& routingObservations;
    const std::vector<OwnedRoutingRuntimeMapping>& routingRuntimeMappings;
    const PostRollbackRouteSafetyCheck& postRollbackRouteSafety;
    const PostRollbackRouteSafetyRuntimeMapping& postRollbackRouteSafetyRuntimeMapping;
    const PFAnchorFidelityCheck& anchorFidelity;
    const PFRuntimeRestorationBoundary& boundary;
    std::string_view snapshotHash;
    const DynamicAnchorFidelityRuntimeProof& proof;
    const std::vector<OperatorPromptRequirement>& prompts;
};
Result<AcceptanceSummary, json::EncodeError> evaluateChecks(const CheckInputs& inputs);

}  // namespace DryRunEngine

}  // namespace vesk
