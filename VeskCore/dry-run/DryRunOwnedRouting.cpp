// The owned-routing fixtures: the session plan with its interface binding
// attestation, the lifecycle decision, the static teardown trace, the
// observation verdicts and their runtime mappings, and the operator prompts.

#include "VeskCore/dry-run/DryRunEngine.hpp"

#include <algorithm>
#include <map>

#include "VeskCore/dry-run/DryRunEngineSupport.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingCollectorBoundary.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSchema.hpp"

namespace vesk::DryRunEngine {

using namespace support;

// Builds the plan purely as data. Names that belong to a session are derived from sessionID, so
// the ID s1 gives claim-s1, lease-s1 and a bootpd path under sessions/s1, and two sessions do not
// share them. The interface, subnet and upstream values are fixed.
OwnedRoutingSessionPlan sampleOwnedRoutingSessionPlan(std::string_view sessionID, std::string_view policyHash,
                                                      std::string_view snapshotHash) {
    const std::string sid = text(sessionID);
    OwnedRoutingSessionPlan plan;
    plan.schemaVersion = text(OwnedRoutingSchema::sessionPlanVersion);
    plan.sessionID = sid;
    plan.policyHash = text(policyHash);
    plan.controlledInterface =
        ControlledInterfaceIdentity{.bsdName = "en13",
                                    .hardwarePortName = "iPhone USB",
                                    .macAddress = "02:00:5e:10:00:13",
                                    .usbRegistryPath = "IOService:/AppleARMPE/usb/dry-run-device/en13",
                                    .linkLayerKind = "usb_ethernet",
                                    .initialIPv4Address = std::nullopt,
                                    .claimNonce = "claim-" + sid};
    plan.upstreamInterface = "en0";
    plan.subnet = OwnedRoutingSubnet{"172.31.240.0/24", "172.31.240.1", "172.31.240.20", "172.31.240.40"};
    // The configuration path must stay under the sessions directory and end in bootpd.plist.
    // makeStaticTeardownTrace copies it into the product files, and
    // staticTeardownTraceProvesCleanup looks for that exact path.
    plan.dhcp = PrivateDHCPLeasePlan{"vesk-private-bootpd-" + sid,
                                     "/Library/Application Support/VESK/sessions/" + sid + "/bootpd.plist",
                                     "lease-" + sid,
                                     "172.31.240.1",
                                     {"172.31.240.1"}};
    plan.resolver =
        RestrictedDNSPlan{"en13", "172.31.240.1", "lease-" + sid, {text(S::ppqHost), text(S::humbHost)}, false};
    // The interface repeats plan.upstreamInterface and the range repeats plan.subnet.cidr. Change
    // them together, because teardown takes its subnet route target from one and its forwarding
    // target from the other.
    plan.forwardingNAT = ForwardingNATPlan{"en0", "172.31.240.0/24", true, false, true};

    // The attestation is built in a fixed order: the receipt is completed, its hash goes into the
    // proof, and the proof then produces the shareable evidence for the packet.
    NonTargetInterfaceBindingPrivateReceipt receipt;
    receipt.schemaVersion = text(OwnedRoutingSchema::nonTargetInterfaceBindingAttestationVersion);
    receipt.macReference = "dry-run-mac";
    receipt.packetReference = "dry-run-owned-routing-session-plan";
    // Sixty-four characters is the length of a SHA-256 digest written in hexadecimal.
    receipt.sourceGateAAcceptanceSHA256 = std::string(64, 'a');
    // The two times are literals fifteen minutes apart. Reading a clock here would alter the
    // receipt, and with it the receipt hash, on each run.
    receipt.observedAt = "2026-07-22T00:00:00Z";
    receipt.expiresAt = "2026-07-22T00:15:00Z";
    receipt.attestationNonce = "dry-run-attestation-" + sid;
    receipt.selectedDevice = NonTargetUSBDeviceIdentity{"dry-run-non-target-device", "iPhone-dry-run",
                                                        "IOService:/AppleARMPE/usb/dry-run-device",
                                                        NonTargetDeviceTrustState::trusted, true};
    // Copying the interface from the plan keeps the attested identity, including its claim nonce,
    // equal to the one the plan claims.
    receipt.selectedInterface = plan.controlledInterface;
    // This path equals the selected device's registry path and is the parent of the interface's
    // own path, which adds /en13. The ancestry flag below asserts that relation without computing
    // it, so the three strings must be edited together.
    receipt.selectedInterfaceUSBParentPath = "IOService:/AppleARMPE/usb/dry-run-device";
    receipt.sameUSBAncestryObserved = true;
    receipt.selectedInterfaceNotUpstream = true;
    receipt.collectorCodeReference = "dry-run-source-fixture";

    NonTargetInterfaceBindingShareableEvidenceProof proof;
    // The receipt carries the nonce itself, while the proof carries its hash, so the provenance
    // can be matched to the receipt without repeating the raw value.
    proof.nonceProvenance = NonTargetInterfaceBindingNonceProvenance{
        text(OwnedRoutingSchema::nonTargetInterfaceBindingNonceProvenanceVersion),
        StableHash::hashString(receipt.attestationNonce),
        "2026-07-22T00:00:00Z",
        "dry-run-source-fixture/sec-random",
        "Security.framework SecRandomCopyBytes",
        128,
        true,
        false};
    // The builder's own plain records always encode.
    const std::string receiptSHA256 = StableHash::hash(receipt).valueOr(std::string());
    // The receipt must not change once its hash is taken, or the seal would describe different
    // content. The initialiser is positional, so the run of flags depends on the order of the
    // struct's members.
    proof.privateReceiptSeal = NonTargetInterfaceBindingPrivateReceiptSealEvidence{
        text(OwnedRoutingSchema::nonTargetInterfaceBindingPrivateReceiptSealVersion),
        receiptSHA256,
        "private:vesk-dry-run-attestation-root",
        "private:vesk-dry-run-attestation-receipt",
        "0700",
        "0600",
        true,
        true,
        true,
        true,
        StableHash::hashString("dry-run-seal-manifest-" + sid)};
    proof.collectorProvenance = NonTargetInterfaceBindingCollectorProvenance{
        text(OwnedRoutingSchema::nonTargetInterfaceBindingCollectorProvenanceVersion),
        "dry-run-source-fixture",
        StableHash::hashString("dry-run-source-fixture-code"),
        "dry-run-source-only-build",
        "CoreDevice/IOKit ancestry contract source-only",
        "dry-run-read-only-no-live-authority",
        true,
        true,
        false,
        false};
    NonTargetInterfaceBindingAttestationPacket packet;
    packet.schemaVersion = text(OwnedRoutingSchema::nonTargetInterfaceBindingAttestationVersion);
    // All three parts of the proof must be filled in before this call. The function returns a
    // plain plan with no error channel, so a failed conversion leaves default evidence in the
    // packet.
    packet.evidence = receipt.makeShareableEvidence(proof).valueOr(NonTargetInterfaceBindingAttestationEvidence{});
    packet.provenance = proof;

    // The evidence depicts the moment before traffic may flow: emergency deny is armed and the
    // checks are marked as passed, but no usable route exists yet. The packet is moved from here
    // and must not be read afterwards.
    plan.evidence = OwnedRoutingRuntimeEvidence{.snapshotHash = text(snapshotHash),
                                                .interfaceBindingAttestation = std::move(packet),
                                                .emergencyDenyArmed = true,
                                                .usableRouteCreated = false,
                                                .dhcpLeaseVerified = true,
                                                .restrictedResolverVerified = true,
                                                .pfPolicyInstalled = true,
                                                .alternateUplinkAbsentOrAccounted = true};
    return plan;
}

// The same three inputs feed both the nested plan and the request fields, so the request cannot
// disagree with the plan it asks for.
OwnedRoutingLifecycleDecision makeOwnedRoutingLifecycleDecision(std::string_view sessionID, std::string_view policyHash,
                                                                std::string_view snapshotHash) {
    OwnedRoutingLifecycleDecision decision;
    decision.request.requestedPlan = sampleOwnedRoutingSessionPlan(sessionID, policyHash, snapshotHash);
    decision.request.operatorActionID = "operator-action-start-owned-route";
    decision.request.action = OwnedRoutingLifecycleAction::startSession;
    decision.request.sessionID = text(sessionID);
    decision.request.policyHash = text(policyHash);
    decision.request.snapshotHash = text(snapshotHash);
    // The expected preflight label is derived from the snapshot hash, which ties the request to
    // the snapshot it was prepared against.
    decision.request.expectedPreflightHash = "preflight-" + first12(snapshotHash);
    decision.request.operatorVisibleReason = "Start an VESK-owned USB routing session after emergency deny is armed.";
    decision.request.controlSurface = InternetSharingControlSurface::veskUICLI;
    decision.stateManagerGatePassed = true;
    // Starting a session is paired with claiming the interface, the same pairing
    // makeOwnedRoutingRuntimeMappings uses for a notReady observation.
    decision.helperTransition = HelperTransition::claimRoutingInterface;
    decision.systemSettingsIsNormalWorkflow = false;
    // Starting does not by itself make the route trusted. Observed state still has to be verified,
    // and a failure leaves emergency deny in place, so these flags belong together.
    decision.routeTrustedAfterAction = false;
    decision.requiresObservedStateVerification = true;
    decision.failureKeepsEmergencyDeny = true;
    decision.staleCommandRejected = true;
    return decision;
}

// Describes teardown as a list of steps with targets and checks, and carries none of them out.
// Targets come from the session plan where it has them, so the trace names the resources that the
// plan set up; the lock path and the remaining file paths are derived from the session ID.
StaticTeardownTrace makeStaticTeardownTrace(const OwnedRoutingSessionPlan& sessionPlan,
                                            std::string_view targetSnapshotHash) {
    using C = StaticTeardownTraceCase;
    using A = RollbackAction;
    const std::string& sid = sessionPlan.sessionID;
    const std::string dir = "/Library/Application Support/VESK/sessions/" + sid;

    StaticTeardownTrace trace;
    trace.sessionID = sid;
    trace.controlledInterfaceName = sessionPlan.controlledInterface.bsdName;
    trace.sessionSubnetCIDR = sessionPlan.subnet.cidr;
    trace.sessionLockPath = "/var/run/vesk/" + sid + ".lock";
    trace.productFilePaths = {sessionPlan.dhcp.configurationPath, dir + "/restricted-dns.json",
                              dir + "/session-state.json", dir + "/teardown-receipt.json"};
    // Sorting has to happen before the removeProductFiles step joins the paths into its target, so
    // that the target does not depend on the order in which the paths were listed.
    std::sort(trace.productFilePaths.begin(), trace.productFilePaths.end());

    // Each step is required before completion and keeps the emergency barrier armed. The cleanup
    // check rejects a trace in which a single step lacks either flag.
    const auto step = [](C traceCase, A action, std::string target, std::string verification) {
        return StaticTeardownTraceStep{.traceCase = traceCase,
                                       .rollbackAction = action,
                                       .target = std::move(target),
                                       .verification = std::move(verification),
                                       .requiredBeforeCompletion = true,
                                       .keepsEmergencyBarrierArmed = true};
    };
    // Service allowances go first so that nothing is permitted while the rest is taken down, and
    // observed state is verified last because it judges the result of the earlier steps. Nine
    // cases map to seven rollback actions: the address and the subnet route share one, as do the
    // lock and the product files.
    trace.steps = {
        step(C::clearServiceAllowlist, A::clearServiceAllowances, "AllowedDestination",
             "downstream and Mac-control service tables are empty before route teardown"),
        step(C::stopPrivateDHCPAndRestrictedDNS, A::stopRestrictedDNSAndDHCP, "RestrictedDNSPlan+PrivateDHCPLeasePlan",
             "private bootpd and restricted resolver process identities are stopped"),
        step(C::releaseControlledInterfaceAddress, A::releaseControlledInterfaceAndRoute,
             sessionPlan.controlledInterface.bsdName, "manual IPv4 assignment is absent from the controlled interface"),
        step(C::removeSessionSubnetRoute, A::releaseControlledInterfaceAndRoute, sessionPlan.subnet.cidr,
             "session subnet route is absent and downstream reachability is false"),
        step(C::restoreForwardingAndNAT, A::restoreForwardingState, sessionPlan.forwardingNAT.sessionCIDR,
             "IPv4 forwarding and NAT return to snapshot state"),
        step(C::restorePFRuntime, A::restorePF, "DavureroState",
             "pf enabled state and recursive ruleset equivalence match snapshot"),
        step(C::removeSessionLock, A::removeSessionArtifactsAndLock, trace.sessionLockPath,
             "exclusive session lock is absent and cannot satisfy a future session"),
        step(C::removeProductFiles, A::removeSessionArtifactsAndLock, joined(trace.productFilePaths, "|"),
             "product-owned session files are absent or tombstoned after receipt"),
        step(C::verifyObservedState, A::verifyObservedState, text(targetSnapshotHash),
             "observed state hash is compared before completion"),
    };
    // These indexes are positions in the list above: 2 is the interface address, 3 the subnet
    // route, 6 the session lock and 7 the product files. Inserting or moving a step means
    // renumbering them, or the flags land on the wrong cases and the cleanup check returns false.
    trace.steps[2].releasesControlledInterface = true;
    trace.steps[3].releasesSessionSubnet = true;
    trace.steps[6].releasesSessionLock = true;
    trace.steps[7].removesProductFile = true;
    // The three values match what staticTeardownTraceProvesCleanup demands: completion waits for
    // observed state, nothing resumes by itself, and the trace grants no permission to change the
    // live system.
    trace.completionRequiresObservedState = true;
    trace.automaticResumeAllowed = false;
    trace.liveMutationAuthorized = false;
    return trace;
}

// Checks a trace against the fixed sample session and the given rollback plan, returning false at
// the first mismatch. Steps are looked up by case, so their order in the list plays no part.
bool staticTeardownTraceProvesCleanup(const StaticTeardownTrace& trace, const RollbackPlan& rollback) {
    using C = StaticTeardownTraceCase;
    // A repeated case is indexed by its first step.
    std::map<C, const StaticTeardownTraceStep*> byCase;
    // The map holds pointers into trace.steps, which stay valid because the trace is const and
    // outlives the map.
    for (const auto& step : trace.steps) byCase.emplace(step.traceCase, &step);
    // Complete coverage is a precondition for the lookups further down. On a map of pointers,
    // operator[] inserts a null entry for an absent case, and the code there dereferences the
    // result at once.
    if (byCase.size() != allCases<C>().size()) return false;

    const std::string dir = "/Library/Application Support/VESK/sessions/dry-run-session";
    // The expected values belong to one session, so a well-formed trace built for another session
    // ID fails here.
    if (trace.sessionID != S::sessionID || trace.controlledInterfaceName != S::controlledInterfaceName ||
        trace.sessionSubnetCIDR != S::sessionSubnetCIDR ||
        trace.sessionLockPath != "/var/run/vesk/dry-run-session.lock")
        return false;
    const auto& files = trace.productFilePaths;
    // These two files must be listed; further entries, such as the resolver configuration and the
    // teardown receipt, are allowed.
    for (const auto& required : {dir + "/bootpd.plist", dir + "/session-state.json"})
        if (std::find(files.begin(), files.end(), required) == files.end()) return false;
    if (!trace.completionRequiresObservedState || trace.automaticResumeAllowed || trace.liveMutationAuthorized)
        return false;

    // Each action in the trace must also occur in the rollback plan, while the plan may hold more.
    // If the plan lacked restorePF, for example, the restorePFRuntime step would make the result
    // false.
    const auto planActions = setOf<RollbackAction>(rollback.steps, [](const RollbackStep& s) { return s.action; });
    for (const auto& step : trace.steps)
        if (!planActions.contains(step.rollbackAction)) return false;
    for (const auto& step : trace.steps)
        if (!step.requiredBeforeCompletion) return false;
    for (const auto& step : trace.steps)
        if (!step.keepsEmergencyBarrierArmed) return false;

    // Each resource flag is read from the step responsible for that resource, so setting it on a
    // different step does not count.
    if (!byCase[C::releaseControlledInterfaceAddress]->releasesControlledInterface ||
        !byCase[C::removeSessionSubnetRoute]->releasesSessionSubnet ||
        !byCase[C::removeSessionLock]->releasesSessionLock || !byCase[C::removeProductFiles]->removesProductFile ||
        byCase[C::restorePFRuntime]->rollbackAction != RollbackAction::restorePF)
        return false;
    // The verification step must aim at the snapshot the rollback plan restores; otherwise the
    // trace would confirm a return to some other state.
    return byCase[C::verifyObservedState]->target == rollback.targetSnapshotHash;
}

// The first fixture is the fully ready state and the other six each show one reason for refusal.
// Verdicts are written by hand beside the inputs, not computed from them, so a changed input needs
// its verdict reconsidered.
std::vector<OwnedRoutingObservation> makeOwnedRoutingObservationFixtures() {
    using V = OwnedRoutingObservationVerdict;
    const RouteEntry R{"172.31.240.0/24", std::nullopt, "en13"};
    // Covers the same subnet as the route above but leaves through en0, the upstream interface of
    // the sample plan. It serves the routeUnsafe fixture, where emergency deny is also off.
    const RouteEntry uplink{"172.31.240.0/24", "10.0.0.138", "en0"};
    // The five flags after the route are positional: reachable, DHCP, DNS, NAT and ownership by
    // VESK. Swapping two of them still compiles, so check the order when adding a fixture.
    const auto observation = [](bool deny, std::optional<std::string> name, std::optional<std::string> digest,
                                std::optional<RouteEntry> route, bool reachable, bool dhcp, bool dns, bool nat,
                                bool viaVESK, V verdict) {
        return OwnedRoutingObservation{
            deny, std::move(name), std::move(digest), std::move(route), reachable, dhcp, dns, nat, viaVESK, verdict};
    };
    const std::string claimed = "identity-en13-claimed";
    // Read each row against the first. A missing DHCP lease also clears reachability and NAT but
    // leaves DNS set, whereas externalSharingConflict differs from ready in the last flag alone.
    return {
        observation(true, "en13", claimed, R, true, true, true, true, true, V::ready),
        observation(true, std::nullopt, std::nullopt, std::nullopt, false, false, false, false, true,
                    V::interfaceMissing),
        observation(true, "en13", "identity-en13-recreated", R, false, true, true, false, true,
                    V::interfaceIdentityMismatch),
        observation(true, "en13", claimed, R, false, false, true, false, true, V::dhcpLeaseMissing),
        observation(true, "en13", claimed, R, false, true, false, false, true, V::resolverMissing),
        observation(false, "en13", claimed, uplink, true, true, true, true, true, V::routeUnsafe),
        observation(true, "en13", claimed, R, true, true, true, true, false, V::externalSharingConflict),
    };
}

// Returns one mapping per observation in the same order. For the seven fixtures that means one
// rearm mapping and six emergency blocks.
std::vector<OwnedRoutingRuntimeMapping> makeOwnedRoutingRuntimeMappings(
    const std::vector<OwnedRoutingObservation>& observations) {
    using V = OwnedRoutingObservationVerdict;
    using L = OwnedRoutingLifecycleAction;
    std::vector<OwnedRoutingRuntimeMapping> mappings;
    for (const auto& observation : observations) {
        // The mapping starts as an emergency block and the branches below relax or redirect it. A
        // verdict without a branch, including one added later, therefore stays blocked.
        OwnedRoutingRuntimeMapping mapping{observation, L::emergencyBlock, HelperTransition::emergencyIsolation, true,
                                           "owned-routing-emergency-block"};
        // This branch alone lifts failClosedRequired. Even so, a ready route leads to verification
        // and a rearm prompt, not directly to open traffic.
        if (observation.verdict == V::ready) {
            mapping.requiredLifecycleAction = L::rearm;
            mapping.helperTransition = HelperTransition::verify;
            mapping.failClosedRequired = false;
            mapping.operatorPromptID = "owned-routing-rearm";
        } else if (observation.verdict == V::notReady) {
            // The fail-closed flag keeps its starting value of true here and in the takeover
            // branch, so the network stays shut while the interface is being claimed.
            mapping.requiredLifecycleAction = L::startSession;
            mapping.helperTransition = HelperTransition::claimRoutingInterface;
            mapping.operatorPromptID = "owned-routing-start";
        } else if (observation.verdict == V::externalSystemSettingsChange) {
            mapping.requiredLifecycleAction = L::approveTakeover;
            mapping.helperTransition = HelperTransition::claimRoutingInterface;
            // The prompt IDs are tied to makeOperatorPromptRequirements by their text alone, so
            // renaming one there requires the same change here.
            mapping.operatorPromptID = "owned-routing-takeover";
        }
        mappings.push_back(std::move(mapping));
    }
    return mappings;
}

// The check's outcome selects the helper transition and nothing else. The rearm action and the
// fail-closed flag are the same either way, so a passing check does not reopen the network without
// the operator.
PostRollbackRouteSafetyRuntimeMapping makePostRollbackRouteSafetyRuntimeMapping(
    const PostRollbackRouteSafetyCheck& check) {
    return PostRollbackRouteSafetyRuntimeMapping{
        .check = check,
        .runtimeEvidence = {"vesk_allowlist_empty", "emergency_barrier_present", "owned_route_released",
                            "controlled_interface_released", "no_session_subnet_route", "no_downstream_reachability",
                            "replacement_interface_untrusted"},
        .recommendedTransition = check.safe() ? HelperTransition::verify : HelperTransition::emergencyIsolation,
        .requiredOperatorAction = OwnedRoutingLifecycleAction::rearm,
        .failClosedUntilOperatorAction = true};
}

// Supplies the wording for each prompt ID the runtime mappings can name, plus owned-routing-stop,
// which none of those mappings select.
std::vector<OperatorPromptRequirement> makeOperatorPromptRequirements() {
    using L = OwnedRoutingLifecycleAction;
    const auto prompt = [](std::string id, L action, std::string title, std::string message, std::string confirm,
                           std::string cancel) {
        // The two trailing flags are true for all the prompts below; a prompt needing a different
        // value would need another parameter.
        return OperatorPromptRequirement{
            std::move(id), action, std::move(title), std::move(message), std::move(confirm), std::move(cancel),
            true,          true};
    };
    // The last two strings are the confirm and cancel labels. In the start, stop and rearm
    // prompts, cancelling keeps the block; the emergency prompt turns this round, with confirm
    // keeping the block and cancel leading to recovery instructions.
    return {
        prompt("owned-routing-start", L::startSession, "Start VESK Owned Routing",
               "VESK will claim the USB interface, keep emergency deny active, and verify the route before target "
               "traffic is allowed.",
               "Start in VESK", "Keep blocked"),
        prompt("owned-routing-takeover", L::approveTakeover, "Take Over Existing Route",
               "A compatible route was already present. VESK can take ownership only after snapshot capture and "
               "verification.",
               "Approve takeover", "Abort session"),
        prompt("owned-routing-stop", L::stopSession, "Stop VESK Owned Routing",
               "VESK will release the owned route and keep the network closed until rollback is verified.",
               "Stop in VESK", "Keep blocked"),
        prompt("owned-routing-rearm", L::rearm, "Re-arm Owned Route",
               "A new or restored interface requires full preflight before any forensic service allowlist can return.",
               "Run preflight", "Keep blocked"),
        prompt("owned-routing-emergency-block", L::emergencyBlock, "Emergency Block Active",
               "The owned route changed or disappeared. VESK will keep the network blocked until the operator starts "
               "a new verified session.",
               "Keep blocked", "Open recovery instructions"),
    };
}

}  // namespace vesk::DryRunEngine
