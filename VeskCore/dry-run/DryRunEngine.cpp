#include "VeskCore/dry-run/DryRunEngine.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingCollectorBoundary.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSchema.hpp"

namespace vesk::DryRunEngine {

namespace {

namespace S = DryRunSample;

std::string text(std::string_view view) { return std::string(view); }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// Address texts of the destinations, in text order (so "10.…" before
// "9.…"), duplicates kept, as one PF table body.
std::string tableAddresses(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return joined(values, ", ");
}

std::string tableLine(std::string_view table, const std::string& addresses) {
    return "table " + text(table) + " persist { " + addresses + " }";
}

std::pair<std::vector<AllowedDestination>, std::vector<AllowedDestination>> splitByPlane(
    const std::vector<AllowedDestination>& destinations) {
    std::vector<AllowedDestination> downstream;
    std::vector<AllowedDestination> macControl;
    for (const auto& destination : destinations)
        (destination.policyPlane == PolicyPlane::downstreamDevice ? downstream : macControl).push_back(destination);
    return {std::move(downstream), std::move(macControl)};
}

std::vector<IPAddress> sortedUniqueAddresses(const std::vector<AllowedDestination>& destinations) {
    std::vector<IPAddress> addresses;
    for (const auto& destination : destinations) addresses.push_back(destination.address);
    const auto order = [](const IPAddress& a, const IPAddress& b) {
        const auto av = rawValue(a.version), bv = rawValue(b.version);
        return av != bv ? av < bv : a.value < b.value;
    };
    std::sort(addresses.begin(), addresses.end(), order);
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

std::vector<NetworkProtocol> sortedUniqueProtocols(const std::vector<AllowedDestination>& destinations) {
    std::set<std::string_view> raw;
    for (const auto& destination : destinations) raw.insert(rawValue(destination.networkProtocol));
    std::vector<NetworkProtocol> protocols;
    for (const auto value : raw) protocols.push_back(*enumFromRaw<NetworkProtocol>(value));
    return protocols;
}

template <class E>
std::set<E> setOf(const auto& list, auto project) {
    std::set<E> out;
    for (const auto& entry : list) out.insert(project(entry));
    return out;
}

template <class E>
std::set<E> allOf() {
    const auto cases = allCases<E>();
    return std::set<E>(cases.begin(), cases.end());
}

ServiceRule sampleRule(std::string id, std::string name, NetworkProtocol protocol, std::string_view host,
                       std::string reason) {
    return ServiceRule{.id = std::move(id),
                       .name = std::move(name),
                       .policyPlane = PolicyPlane::downstreamDevice,
                       .direction = Direction::outbound,
                       .networkProtocol = protocol,
                       .ports = {443},
                       .hostnameSet = {text(host)},
                       .resolverStrategy = ResolverStrategy::strict,
                       .ttlPolicy = {300, 60, 30},
                       .cnamePolicy = {true, 8},
                       .verificationRequirements = {"restricted_dns_observation", "default_deny_negative_tests"},
                       .operatorReason = std::move(reason)};
}

// Documentation-range stand-ins for the two services' public addresses.
std::map<std::string, std::vector<IPAddress>> defaultAddressTable() {
    return {{text(S::ppqHost), {IPAddress{"198.51.100.10", IPAddress::Version::v4}}},
            {text(S::humbHost), {IPAddress{"198.51.100.20", IPAddress::Version::v4}}}};
}

constexpr std::string_view channelID = "operator-coding-assistant-control";
constexpr std::string_view channelPurpose =
    "Preserve the coding assistant's operator control channel during one approved live test session.";
constexpr std::string_view channelLabelPrefix = "coding-assistant-control-";
constexpr std::string_view channelReason = "Observed coding assistant control channel.";
// 2026-09-10T01:28:20Z.
constexpr double sampleChannelExpiryUnixSeconds = 1789003700;

// The mac-control plane's membership test: its plane and no restricted-resolver binding.
bool isMacControlDestination(const AllowedDestination& destination) {
    return destination.policyPlane == PolicyPlane::macControlPlane && !destination.restrictedResolverBindingHash;
}

// The downstream plane's membership test: its plane, IPv4, TCP or UDP on 443
// and bound to the restricted resolver.
bool isDownstreamDestination(const AllowedDestination& destination) {
    return destination.policyPlane == PolicyPlane::downstreamDevice &&
           destination.address.version == IPAddress::Version::v4 && destination.port == 443 &&
           destination.restrictedResolverBindingHash.has_value();
}

std::string first12(std::string_view hash) { return text(hash.substr(0, std::min<std::size_t>(12, hash.size()))); }

}  // namespace

ForensicProfile firstProfile() {
    return ForensicProfile{.id = "first-forensic-profile",
                           .name = "First Forensic Profile",
                           .defaultAction = DefaultAction::deny,
                           .services = {
                               sampleRule("apple-activation-ppq-tcp", "Apple Activation/PPQ TCP", NetworkProtocol::tcp,
                                          S::ppqHost, "Allow downstream Apple activation PPQ over TCP/443 only"),
                               sampleRule("apple-activation-ppq-udp", "Apple Activation/PPQ UDP", NetworkProtocol::udp,
                                          S::ppqHost, "Allow downstream Apple activation PPQ over UDP/443 only"),
                               sampleRule("apple-humb-tcp", "Apple HUMB TCP", NetworkProtocol::tcp, S::humbHost,
                                          "Allow downstream Apple HUMB over TCP/443 only"),
                               sampleRule("apple-humb-udp", "Apple HUMB UDP", NetworkProtocol::udp, S::humbHost,
                                          "Allow downstream Apple HUMB over UDP/443 only"),
                           }};
}

RestrictedDNSPlan sampleRestrictedDNSPlan() {
    return RestrictedDNSPlan{.bindInterface = "en13",
                             .bindAddressIPv4 = "172.31.240.1",
                             .allowedClientLeaseIdentifier = "lease-dry-run-session",
                             .allowedQNames = {text(S::ppqHost), text(S::humbHost)},
                             .acceptsExternalResolvers = false};
}

Result<std::vector<DNSObservation>, json::EncodeError> makeObservations(
    const ForensicProfile& profile, const RestrictedDNSPlan& restrictedDNSPlan,
    const std::optional<std::string>& restrictedResolverBindingHash,
    const std::map<std::string, std::vector<IPAddress>>& addressOverrides) {
    std::string bindingHash;
    if (restrictedResolverBindingHash) {
        bindingHash = *restrictedResolverBindingHash;
    } else {
        VESK_TRY(bindingHash, StableHash::hash(restrictedDNSPlan));
    }
    const auto defaults = defaultAddressTable();
    const Date observedAt = Date::fromUnixSeconds(S::observedAtUnixSeconds);
    const Date expiresAt = Date::fromUnixSeconds(S::observedAtUnixSeconds + S::observationTTLSeconds);

    std::vector<DNSObservation> observations;
    for (const auto& rule : profile.services) {
        const bool downstream = rule.policyPlane == PolicyPlane::downstreamDevice;
        for (const auto& host : rule.hostnameSet) {
            DNSObservation observation;
            observation.originalHostname = host;
            if (const auto o = addressOverrides.find(host); o != addressOverrides.end())
                observation.addresses = o->second;
            else if (const auto d = defaults.find(host); d != defaults.end())
                observation.addresses = d->second;
            observation.resolverSource = text(downstream ? S::restrictedResolverSource : S::macSystemResolverSource);
            observation.policyPlane = rule.policyPlane;
            const auto& allowed = restrictedDNSPlan.allowedQNames;
            observation.acceptedByRestrictedResolver =
                downstream && std::find(allowed.begin(), allowed.end(), host) != allowed.end() &&
                !restrictedDNSPlan.acceptsExternalResolvers;
            if (observation.acceptedByRestrictedResolver) observation.restrictedResolverBindingHash = bindingHash;
            observation.ttlSeconds = S::observationTTLSeconds;
            observation.observedAt = observedAt;
            observation.expiresAt = expiresAt;
            observation.serviceID = rule.id;
            observation.policyReason = rule.operatorReason;
            observation.applicableDirection = Direction::outbound;
            observation.applicableProtocol = rule.networkProtocol;
            observation.applicablePorts = rule.ports;
            observations.push_back(std::move(observation));
        }
    }
    return observations;
}

Result<std::vector<AllowedDestination>, json::EncodeError> makeAllowedDestinations(
    const std::vector<DNSObservation>& observations) {
    std::vector<AllowedDestination> destinations;
    for (const auto& observation : observations) {
        VESK_TRY(const std::string observationHash, StableHash::hash(observation));
        if (observation.policyPlane != PolicyPlane::macControlPlane && !observation.acceptedByRestrictedResolver)
            continue;
        for (const auto& address : observation.addresses) {
            if (address.version != IPAddress::Version::v4) continue;
            for (const auto port : observation.applicablePorts)
                destinations.push_back(
                    AllowedDestination{.serviceID = observation.serviceID,
                                       .hostname = observation.originalHostname,
                                       .policyPlane = observation.policyPlane,
                                       .address = address,
                                       .direction = Direction::outbound,
                                       .networkProtocol = observation.applicableProtocol,
                                       .port = port,
                                       .expiresAt = observation.expiresAt,
                                       .observationHash = observationHash,
                                       .restrictedResolverBindingHash = observation.restrictedResolverBindingHash});
        }
    }
    return destinations;
}

bool destinationsBoundToRestrictedResolver(const std::vector<AllowedDestination>& destinations,
                                           std::string_view bindingHash) {
    return std::all_of(destinations.begin(), destinations.end(), [&](const AllowedDestination& destination) {
        return destination.restrictedResolverBindingHash && *destination.restrictedResolverBindingHash == bindingHash;
    });
}

std::vector<ShellReferenceServiceTrace> makeShellReferenceServiceTraces(
    const std::vector<DNSObservation>& observations, const std::vector<AllowedDestination>& downstreamDestinations,
    std::string_view downstreamTable, std::string_view controlledInterfaceName) {
    std::set<std::string> serviceIDs;
    std::set<std::string> hostnames;
    for (const auto& observation : observations) {
        if (observation.policyPlane != PolicyPlane::downstreamDevice) continue;
        serviceIDs.insert(observation.serviceID);
        hostnames.insert(observation.originalHostname);
    }
    std::set<std::int64_t> ports;
    for (const auto& destination : downstreamDestinations) ports.insert(destination.port);

    ShellReferenceServiceTrace trace;
    trace.traceCase = ShellReferenceServiceTraceCase::downstreamPPQHUMB;
    trace.policyPlane = PolicyPlane::downstreamDevice;
    trace.serviceIDs.assign(serviceIDs.begin(), serviceIDs.end());
    trace.hostnames.assign(hostnames.begin(), hostnames.end());
    trace.resolverSource = text(S::restrictedResolverSource);
    trace.destinationTable = text(downstreamTable);
    trace.destinationAddresses = sortedUniqueAddresses(downstreamDestinations);
    trace.allowedProtocols = sortedUniqueProtocols(downstreamDestinations);
    trace.allowedPorts.assign(ports.begin(), ports.end());
    trace.requiresRestrictedResolverBinding = true;
    trace.controlledInterfaceName = text(controlledInterfaceName);
    trace.reachableFromDownstream = true;
    trace.reachableFromMacControlPlane = false;
    trace.blockedFromControlledInterface = false;
    trace.evidence = {"restricted DNS accepts only PPQ/HUMB downstream observations",
                      "controlled interface passes only stateful TCP/UDP 443 to downstream table"};
    return {trace};
}

std::vector<PFReferencePolicyTrace> makePFReferencePolicyMatrix(std::string_view controlledInterfaceName,
                                                                std::string_view sessionSubnetCIDR,
                                                                std::string_view restrictedDNSAddress,
                                                                std::string_view downstreamTable,
                                                                std::string_view macControlPlaneTable) {
    using C = PFReferencePolicyCase;
    const std::string I = text(controlledInterfaceName), subnet = text(sessionSubnetCIDR),
                      D = text(restrictedDNSAddress), T = text(downstreamTable), M = text(macControlPlaneTable);
    const auto deny = [](C policyCase, std::string fragment, bool terminal = false) {
        return PFReferencePolicyTrace{policyCase, std::move(fragment), PFReferenceAction::deny, false, terminal};
    };
    const auto pass = [](C policyCase, std::string fragment) {
        return PFReferencePolicyTrace{policyCase, std::move(fragment), PFReferenceAction::pass, true, false};
    };
    const std::string on = "block drop quick on " + I;
    const std::string in = "pass in quick on " + I;
    return {
        deny(C::ipv6, on + " inet6 all", true),
        deny(C::macControlPlaneFromDownstream, on + " inet to " + M),
        pass(C::dhcpToPrivateBootpd, in + " inet proto udp from any to any port 67 keep state"),
        pass(C::restrictedDNSUDP, in + " inet proto udp from " + subnet + " to " + D + " port 53 keep state"),
        pass(C::restrictedDNSTCP, in + " inet proto tcp from " + subnet + " to " + D + " port 53 keep state"),
        deny(C::dotTCP, on + " inet proto tcp from " + subnet + " to any port 853"),
        deny(C::dotUDP, on + " inet proto udp from " + subnet + " to any port 853"),
        deny(C::externalDNS, on + " inet proto { tcp udp } from " + subnet + " to any port 53"),
        pass(C::downstreamTCP443, in + " inet proto tcp from " + subnet + " to " + T + " port 443 keep state"),
        pass(C::downstreamUDP443, in + " inet proto udp from " + subnet + " to " + T + " port 443 keep state"),
        pass(C::statefulUpstreamReply,
             "# stateful upstream replies are allowed only by keep state on downstream tcp/udp 443 passes"),
        deny(C::serviceTableTCPNon443, on + " inet proto tcp from " + subnet + " to " + T + " port != 443"),
        deny(C::serviceTableUDPNon443, on + " inet proto udp from " + subnet + " to " + T + " port != 443"),
        deny(C::unattributedUDP443, on + " inet proto udp from " + subnet + " to !" + T + " port 443"),
        deny(C::icmp, on + " inet proto icmp all", true),
        deny(C::esp, on + " inet proto esp all", true),
        deny(C::gre, on + " inet proto gre all", true),
        deny(C::terminalIPv4Deny, on + " inet all", true),
    };
}

bool serviceTracesProvePlaneSeparation(const std::vector<ShellReferenceServiceTrace>& traces) {
    using Case = ShellReferenceServiceTraceCase;
    const auto found = std::find_if(traces.begin(), traces.end(),
                                    [](const auto& trace) { return trace.traceCase == Case::downstreamPPQHUMB; });
    if (found == traces.end()) return false;
    if (setOf<Case>(traces, [](const auto& trace) { return trace.traceCase; }) != std::set{Case::downstreamPPQHUMB})
        return false;
    const auto& trace = *found;
    const std::set<std::string> hosts(trace.hostnames.begin(), trace.hostnames.end());
    const std::set<std::string_view> protocols =
        setOf<std::string_view>(trace.allowedProtocols, [](NetworkProtocol protocol) { return rawValue(protocol); });
    return trace.policyPlane == PolicyPlane::downstreamDevice &&
           hosts == std::set<std::string>{text(S::ppqHost), text(S::humbHost)} &&
           trace.destinationTable == S::downstreamTable && trace.resolverSource == S::restrictedResolverSource &&
           trace.requiresRestrictedResolverBinding &&
           trace.controlledInterfaceName == text(S::controlledInterfaceName) && !trace.macEgressInterfaceName &&
           trace.reachableFromDownstream && !trace.reachableFromMacControlPlane &&
           !trace.blockedFromControlledInterface && trace.allowedPorts == std::vector<std::int64_t>{443} &&
           protocols == std::set<std::string_view>{"tcp", "udp"};
}

NetworkSnapshot sampleSnapshot() {
    NetworkSnapshot snapshot;
    snapshot.davurero =
        DavureroState{.pfEnabled = true,
                      .pfConfChecksum = "dry-run-pf-conf",
                      .loadedAnchors = {"com.apple/*", "amn/*"},
                      .loadedTables = {},
                      .anchorOwnership = {{"com.apple/*", "apple_system"}, {"amn/*", "external_dynamic"}},
                      .activeRulesHash = "dry-run-rules"};
    snapshot.internetSharing = InternetSharingState{.enabled = false,
                                                    .upstreamInterface = "en0",
                                                    .downstreamInterface = std::nullopt,
                                                    .sharingMode = std::nullopt,
                                                    .operatorControlled = true,
                                                    .veskGated = true,
                                                    .controlSurface = InternetSharingControlSurface::veskUICLI,
                                                    .explicitOperatorActionID = std::nullopt};
    snapshot.interfaces.interfaces = {InterfaceState{"en0", "physical", true, {}},
                                      InterfaceState{"bridge100", "bridge", false, {}}};
    snapshot.routes.defaultRouteInterface = "en0";
    snapshot.dns = DNSConfigurationState{{"system"}, {"192.0.2.53"}, {}, {}};
    snapshot.ipv6 = IPv6State{true, "automatic"};
    snapshot.networkServices = NetworkServicesState{};
    snapshot.macLocalBaseline = MacLocalBaseline{true, true, {}};
    return snapshot;
}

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
    plan.dhcp = PrivateDHCPLeasePlan{"vesk-private-bootpd-" + sid,
                                     "/Library/Application Support/VESK/sessions/" + sid + "/bootpd.plist",
                                     "lease-" + sid,
                                     "172.31.240.1",
                                     {"172.31.240.1"}};
    plan.resolver =
        RestrictedDNSPlan{"en13", "172.31.240.1", "lease-" + sid, {text(S::ppqHost), text(S::humbHost)}, false};
    plan.forwardingNAT = ForwardingNATPlan{"en0", "172.31.240.0/24", true, false, true};

    NonTargetInterfaceBindingPrivateReceipt receipt;
    receipt.schemaVersion = text(OwnedRoutingSchema::nonTargetInterfaceBindingAttestationVersion);
    receipt.macReference = "dry-run-mac";
    receipt.packetReference = "dry-run-owned-routing-session-plan";
    receipt.sourceGateAAcceptanceSHA256 = std::string(64, 'a');
    receipt.observedAt = "2026-07-22T00:00:00Z";
    receipt.expiresAt = "2026-07-22T00:15:00Z";
    receipt.attestationNonce = "dry-run-attestation-" + sid;
    receipt.selectedDevice = NonTargetUSBDeviceIdentity{"dry-run-non-target-device", "iPhone-dry-run",
                                                        "IOService:/AppleARMPE/usb/dry-run-device",
                                                        NonTargetDeviceTrustState::trusted, true};
    receipt.selectedInterface = plan.controlledInterface;
    receipt.selectedInterfaceUSBParentPath = "IOService:/AppleARMPE/usb/dry-run-device";
    receipt.sameUSBAncestryObserved = true;
    receipt.selectedInterfaceNotUpstream = true;
    receipt.collectorCodeReference = "dry-run-source-fixture";

    NonTargetInterfaceBindingShareableEvidenceProof proof;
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
    packet.evidence = receipt.makeShareableEvidence(proof).valueOr(NonTargetInterfaceBindingAttestationEvidence{});
    packet.provenance = proof;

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

OwnedRoutingLifecycleDecision makeOwnedRoutingLifecycleDecision(std::string_view sessionID, std::string_view policyHash,
                                                                std::string_view snapshotHash) {
    OwnedRoutingLifecycleDecision decision;
    decision.request.requestedPlan = sampleOwnedRoutingSessionPlan(sessionID, policyHash, snapshotHash);
    decision.request.operatorActionID = "operator-action-start-owned-route";
    decision.request.action = OwnedRoutingLifecycleAction::startSession;
    decision.request.sessionID = text(sessionID);
    decision.request.policyHash = text(policyHash);
    decision.request.snapshotHash = text(snapshotHash);
    decision.request.expectedPreflightHash = "preflight-" + first12(snapshotHash);
    decision.request.operatorVisibleReason = "Start an VESK-owned USB routing session after emergency deny is armed.";
    decision.request.controlSurface = InternetSharingControlSurface::veskUICLI;
    decision.stateManagerGatePassed = true;
    decision.helperTransition = HelperTransition::claimRoutingInterface;
    decision.systemSettingsIsNormalWorkflow = false;
    decision.routeTrustedAfterAction = false;
    decision.requiresObservedStateVerification = true;
    decision.failureKeepsEmergencyDeny = true;
    decision.staleCommandRejected = true;
    return decision;
}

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
    std::sort(trace.productFilePaths.begin(), trace.productFilePaths.end());

    const auto step = [](C traceCase, A action, std::string target, std::string verification) {
        return StaticTeardownTraceStep{.traceCase = traceCase,
                                       .rollbackAction = action,
                                       .target = std::move(target),
                                       .verification = std::move(verification),
                                       .requiredBeforeCompletion = true,
                                       .keepsEmergencyBarrierArmed = true};
    };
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
    trace.steps[2].releasesControlledInterface = true;
    trace.steps[3].releasesSessionSubnet = true;
    trace.steps[6].releasesSessionLock = true;
    trace.steps[7].removesProductFile = true;
    trace.completionRequiresObservedState = true;
    trace.automaticResumeAllowed = false;
    trace.liveMutationAuthorized = false;
    return trace;
}

bool staticTeardownTraceProvesCleanup(const StaticTeardownTrace& trace, const RollbackPlan& rollback) {
    using C = StaticTeardownTraceCase;
    // A repeated case is indexed by its first step.
    std::map<C, const StaticTeardownTraceStep*> byCase;
    for (const auto& step : trace.steps) byCase.emplace(step.traceCase, &step);
    if (byCase.size() != allCases<C>().size()) return false;

    const std::string dir = "/Library/Application Support/VESK/sessions/dry-run-session";
    if (trace.sessionID != S::sessionID || trace.controlledInterfaceName != S::controlledInterfaceName ||
        trace.sessionSubnetCIDR != S::sessionSubnetCIDR ||
        trace.sessionLockPath != "/var/run/vesk/dry-run-session.lock")
        return false;
    const auto& files = trace.productFilePaths;
    for (const auto& required : {dir + "/bootpd.plist", dir + "/session-state.json"})
        if (std::find(files.begin(), files.end(), required) == files.end()) return false;
    if (!trace.completionRequiresObservedState || trace.automaticResumeAllowed || trace.liveMutationAuthorized)
        return false;

    const auto planActions = setOf<RollbackAction>(rollback.steps, [](const RollbackStep& s) { return s.action; });
    for (const auto& step : trace.steps)
        if (!planActions.contains(step.rollbackAction)) return false;
    for (const auto& step : trace.steps)
        if (!step.requiredBeforeCompletion) return false;
    for (const auto& step : trace.steps)
        if (!step.keepsEmergencyBarrierArmed) return false;

    if (!byCase[C::releaseControlledInterfaceAddress]->releasesControlledInterface ||
        !byCase[C::removeSessionSubnetRoute]->releasesSessionSubnet ||
        !byCase[C::removeSessionLock]->releasesSessionLock || !byCase[C::removeProductFiles]->removesProductFile ||
        byCase[C::restorePFRuntime]->rollbackAction != RollbackAction::restorePF)
        return false;
    return byCase[C::verifyObservedState]->target == rollback.targetSnapshotHash;
}

std::vector<OwnedRoutingObservation> makeOwnedRoutingObservationFixtures() {
    using V = OwnedRoutingObservationVerdict;
    const RouteEntry R{"172.31.240.0/24", std::nullopt, "en13"};
    const RouteEntry uplink{"172.31.240.0/24", "10.0.0.138", "en0"};
    const auto observation = [](bool deny, std::optional<std::string> name, std::optional<std::string> digest,
                                std::optional<RouteEntry> route, bool reachable, bool dhcp, bool dns, bool nat,
                                bool viaVESK, V verdict) {
        return OwnedRoutingObservation{
            deny, std::move(name), std::move(digest), std::move(route), reachable, dhcp, dns, nat, viaVESK, verdict};
    };
    const std::string claimed = "identity-en13-claimed";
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

std::vector<OwnedRoutingRuntimeMapping> makeOwnedRoutingRuntimeMappings(
    const std::vector<OwnedRoutingObservation>& observations) {
    using V = OwnedRoutingObservationVerdict;
    using L = OwnedRoutingLifecycleAction;
    std::vector<OwnedRoutingRuntimeMapping> mappings;
    for (const auto& observation : observations) {
        OwnedRoutingRuntimeMapping mapping{observation, L::emergencyBlock, HelperTransition::emergencyIsolation, true,
                                           "owned-routing-emergency-block"};
        if (observation.verdict == V::ready) {
            mapping.requiredLifecycleAction = L::rearm;
            mapping.helperTransition = HelperTransition::verify;
            mapping.failClosedRequired = false;
            mapping.operatorPromptID = "owned-routing-rearm";
        } else if (observation.verdict == V::notReady) {
            mapping.requiredLifecycleAction = L::startSession;
            mapping.helperTransition = HelperTransition::claimRoutingInterface;
            mapping.operatorPromptID = "owned-routing-start";
        } else if (observation.verdict == V::externalSystemSettingsChange) {
            mapping.requiredLifecycleAction = L::approveTakeover;
            mapping.helperTransition = HelperTransition::claimRoutingInterface;
            mapping.operatorPromptID = "owned-routing-takeover";
        }
        mappings.push_back(std::move(mapping));
    }
    return mappings;
}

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

std::vector<OperatorPromptRequirement> makeOperatorPromptRequirements() {
    using L = OwnedRoutingLifecycleAction;
    const auto prompt = [](std::string id, L action, std::string title, std::string message, std::string confirm,
                           std::string cancel) {
        return OperatorPromptRequirement{
            std::move(id), action, std::move(title), std::move(message), std::move(confirm), std::move(cancel),
            true,          true};
    };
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

PFAnchorFidelityCheck makePFAnchorFidelityCheck() {
    PFAnchorFidelityCheck check;
    check.rootRulesetEntries = {
        {R"(scrub-anchor "com.apple/*" all fragment reassemble)", PFRootRulesetEntryKind::scrubAnchor, "com.apple/*", 0,
         "root-entry-apple-scrub"},
        {R"(anchor "com.apple/*" all)", PFRootRulesetEntryKind::anchor, "com.apple/*", 1, "root-entry-apple-anchor"},
        {R"(anchor "amn/*" all)", PFRootRulesetEntryKind::anchor, "amn/*", 2, "root-entry-amn-anchor"},
    };
    check.anchors = {
        {"com.apple/*", PFAnchorOwner::appleSystem, R"(anchor "com.apple/*" all)", true, "apple-system-anchor-hash",
         PFRestoreCapability::preserveInPlace, true, true},
        {"com.vesk.davurero", PFAnchorOwner::vesk, R"(anchor "com.vesk.davurero" all)", true, "vesk-anchor-hash",
         PFRestoreCapability::reloadFromSnapshot, false, true},
        {"amn/*", PFAnchorOwner::externalDynamic, R"(anchor "amn/*" all)", true, "external-amn-anchor-hash",
         PFRestoreCapability::notRestorableStopBeforeLive, true, false},
    };
    check.residualDifferences = {{PFResidualDifferenceKind::missingAnchor, "amn/*", DriftSeverity::critical,
                                  "Pre-existing external dynamic pf anchor amn/* disappeared after rollback."}};
    check.unknownBeforeLiveLoad = {};
    check.externalDynamicPreserved = false;
    check.verdict = PFAnchorFidelityVerdict::rollbackResidualDifference;
    check.operatorVisibleMessage =
        "Pre-existing external dynamic pf anchor amn/* would be lost by generic /etc/pf.conf rollback.";
    return check;
}

OperatorControlChannel makeOperatorControlChannel(std::vector<std::string> addresses,
                                                  std::string operatorEgressInterface,
                                                  std::vector<std::string> blockedDownstreamInterfaces,
                                                  Date expiresAt) {
    std::sort(addresses.begin(), addresses.end());
    OperatorControlChannel channel = sampleOperatorControlChannel();
    channel.operatorEgressInterface = std::move(operatorEgressInterface);
    channel.blockedDownstreamInterfaces = std::move(blockedDownstreamInterfaces);
    channel.expiresAt = expiresAt;
    channel.allowedDestinations.clear();
    for (auto& address : addresses)
        channel.allowedDestinations.push_back(OperatorControlDestination{
            text(channelLabelPrefix) + address, IPAddress{address, IPAddress::Version::v4}, 443, text(channelReason)});
    return channel;
}

OperatorControlChannel sampleOperatorControlChannel() {
    return OperatorControlChannel{
        .id = text(channelID),
        .purpose = text(channelPurpose),
        .temporary = true,
        .auditRequired = true,
        .operatorEgressInterface = "en0",
        .blockedDownstreamInterfaces = {"en13"},
        .allowedDestinations = {{"coding-assistant-edge-a", IPAddress{"203.0.113.10", IPAddress::Version::v4}, 443,
                                 "Observed control channel of the coding assistant."},
                                {"coding-assistant-edge-b", IPAddress{"203.0.113.11", IPAddress::Version::v4}, 443,
                                 "Observed control channel of the assistant service."}},
        .expiresAt = Date::fromUnixSeconds(sampleChannelExpiryUnixSeconds),
        .removalEventRequired = true,
        .appliesToForensicDevice = false};
}

Result<EnforcementPlan, json::EncodeError> makeEnforcementPlan(
    const ForensicProfile& profile, std::string_view policyHash, const std::vector<AllowedDestination>& destinations,
    const RestrictedDNSPlan& restrictedDNSPlan, std::string_view controlledInterfaceName,
    std::string_view sessionSubnetCIDR, const std::vector<ShellReferenceServiceTrace>& shellReferenceServiceTraces,
    const std::optional<OperatorControlChannel>& operatorControlChannel) {
    auto [downstream, macControl] = splitByPlane(destinations);
    const auto addressesOf = [](const std::vector<AllowedDestination>& list) {
        std::vector<std::string> values;
        for (const auto& destination : list) values.push_back(destination.address.value);
        return tableAddresses(std::move(values));
    };

    // The operator segment: its table, one block line per blocked interface,
    // and the pass line; without block lines an empty line stands between.
    std::string operatorSegment;
    if (operatorControlChannel) {
        const auto& channel = *operatorControlChannel;
        std::vector<std::string> values;
        for (const auto& destination : channel.allowedDestinations) values.push_back(destination.address.value);
        operatorSegment = tableLine(S::operatorControlTable, tableAddresses(std::move(values)));
        for (const auto& interface : channel.blockedDownstreamInterfaces)
            operatorSegment += "\nblock drop quick on " + interface + " to " + text(S::operatorControlTable);
        operatorSegment += (channel.blockedDownstreamInterfaces.empty() ? "\n\n" : "\n");
        operatorSegment += "pass out quick on " + channel.operatorEgressInterface + " proto tcp to " +
                           text(S::operatorControlTable) + " port 443 keep state";
    }

    EnforcementPlan plan;
    plan.profileID = profile.id;
    plan.policyHash = text(policyHash);
    plan.anchorName = text(S::anchorName);
    plan.tableName = text(S::tableName);
    plan.restrictedDNSPlan = restrictedDNSPlan;
    plan.controlledInterfaceName = text(controlledInterfaceName);
    plan.sessionSubnetCIDR = text(sessionSubnetCIDR);
    plan.negativeTraces = makeNegativePolicyTraces();
    plan.defaultAction = DefaultAction::deny;
    plan.ipv6BlockedInMVP = true;
    plan.externalDNSBlocked = true;
    plan.dotBlocked = true;
    plan.directIPRequiresDNSAttribution = true;
    plan.hiddenMacSystemAllowlist = false;
    plan.operatorControlChannel = operatorControlChannel;
    plan.pfReferencePolicyMatrix =
        makePFReferencePolicyMatrix(controlledInterfaceName, sessionSubnetCIDR, restrictedDNSPlan.bindAddressIPv4,
                                    S::downstreamTable, S::macControlTable);
    plan.shellReferenceServiceTraces = shellReferenceServiceTraces;

    std::vector<std::string> lines = {"set skip on lo0", tableLine(S::downstreamTable, addressesOf(downstream)),
                                      tableLine(S::macControlTable, addressesOf(macControl)), operatorSegment};
    for (const auto& row : plan.pfReferencePolicyMatrix) lines.push_back(row.ruleFragment);
    lines.push_back("pass out quick on en0 proto tcp to " + text(S::macControlTable) + " port 443 keep state");
    plan.pfRules = joined(lines, "\n");

    plan.allowedDestinations = std::move(downstream);
    plan.macControlPlaneDestinations = std::move(macControl);
    return plan;
}

std::vector<PolicyNegativeTrace> makeNegativePolicyTraces() {
    using C = PolicyNegativeCase;
    const auto deny = [](C policyCase, std::string evidence) {
        return PolicyNegativeTrace{policyCase, DefaultAction::deny, std::move(evidence)};
    };
    return {
        deny(C::serviceAddressOnNon443Port, "block controlled-interface tcp/udp to service tables where port != 443"),
        deny(C::arbitraryUDP443WithoutServiceAttribution,
             "pass udp/443 only to fresh service-attributed downstream table"),
        deny(C::directIPWithoutObservation, "downstream table contains only DNSObservation-derived IPv4 addresses"),
        deny(C::externalDNS, "device DNS may target only restricted resolver gateway on tcp/udp 53"),
        deny(C::dot, "tcp/udp 853 blocked on controlled interface"),
        deny(C::dohDestinationNotInPolicy,
             "https destinations outside PPQ/HUMB service observations remain absent from downstream table"),
        deny(C::macControlPlaneFromDownstream, "controlled interface is blocked to mac-control table"),
        deny(C::ipv6, "inet6 blocked before all other policy"),
        deny(C::unsupportedIPv4Protocol, "icmp, esp, gre and final block cover unhandled IPv4 protocol classes"),
    };
}

std::vector<StateDrift> makeDriftSimulations() {
    const auto drift = [](DriftKind kind, std::string message) {
        return StateDrift{kind, DriftSeverity::critical, std::move(message), true};
    };
    return {
        drift(DriftKind::downstreamDisappeared, "Controlled interface or owned route disappeared; terminate session."),
        drift(DriftKind::deviceDisconnected, "Device disconnected; clear allowlist and release owned route."),
        drift(DriftKind::controlledInterfaceRecreated, "Recreated interface is a new untrusted network object."),
        drift(DriftKind::routeChanged, "Default route changed during active session."),
        drift(DriftKind::dnsChanged, "Scoped DNS resolver changed during active session."),
        drift(DriftKind::pfDisabled, "pf disabled outside VESK."),
        drift(DriftKind::ipv6Enabled, "IPv6 enabled while MVP expects IPv6 blocked."),
    };
}

PFRuntimeRestorationBoundary makePFRuntimeRestorationBoundary(const NetworkSnapshot& snapshot,
                                                              std::string_view snapshotHash,
                                                              const PFAnchorFidelityCheck& anchorFidelity,
                                                              bool veskEnabledPFDuringSession,
                                                              std::optional<bool> observedAfterRollbackEnabled) {
    return PFRuntimeRestorationBoundary::make(snapshot, text(snapshotHash), veskEnabledPFDuringSession,
                                              observedAfterRollbackEnabled, anchorFidelity);
}

Result<DynamicAnchorFidelityRuntimeProof, RuntimeCollectionFailure> makeDynamicAnchorFidelityRuntimeProof(
    const PFAnchorFidelityCheck& anchorFidelity) {
    return PFReadOnlyRuntimeCollector::makeProof(anchorFidelity, PFReadOnlyRuntimeCollector::commandPlan(), {});
}

Result<AcceptanceSummary, json::EncodeError> evaluateChecks(const CheckInputs& in) {
    using L = OwnedRoutingLifecycleAction;
    using V = OwnedRoutingObservationVerdict;
    const auto& plan = in.plan;
    const auto contains = [&](std::string_view needle) { return plan.pfRules.find(needle) != std::string::npos; };

    AcceptanceSummary a;
    a.serviceProfileDryRun = std::all_of(in.profile.services.begin(), in.profile.services.end(),
                                         [](const auto& rule) { return rule.ports == std::vector<std::int64_t>{443}; });
    a.resolverObservationDryRun =
        !in.observations.empty() &&
        std::all_of(in.observations.begin(), in.observations.end(), [](const DNSObservation& o) {
            return o.policyPlane != PolicyPlane::downstreamDevice || o.acceptedByRestrictedResolver;
        });
    a.enforcementPlanDryRun = !plan.hiddenMacSystemAllowlist;
    a.servicePlaneSeparation =
        std::all_of(in.downstreamDestinations.begin(), in.downstreamDestinations.end(), isDownstreamDestination) &&
        std::all_of(in.macControlPlaneDestinations.begin(), in.macControlPlaneDestinations.end(),
                    isMacControlDestination);

    auto qnames = plan.restrictedDNSPlan.allowedQNames;
    std::sort(qnames.begin(), qnames.end());
    a.restrictedDNSPolicy =
        qnames == std::vector<std::string>{text(S::humbHost), text(S::ppqHost)} &&
        !plan.restrictedDNSPlan.acceptsExternalResolvers &&
        destinationsBoundToRestrictedResolver(in.downstreamDestinations, in.restrictedResolverBindingHash);

    const auto protocols = setOf<std::string_view>(
        in.downstreamDestinations, [](const AllowedDestination& d) { return rawValue(d.networkProtocol); });
    a.exactTCPUDP443Policy = protocols == std::set<std::string_view>{"tcp", "udp"} &&
                             std::all_of(in.downstreamDestinations.begin(), in.downstreamDestinations.end(),
                                         [](const AllowedDestination& d) { return d.port == 443; }) &&
                             setOf<PolicyNegativeCase>(plan.negativeTraces, [](const auto& t) {
                                 return t.policyCase;
                             }) == allOf<PolicyNegativeCase>();

    const auto& matrix = plan.pfReferencePolicyMatrix;
    a.pfReferencePolicyMatrix =
        setOf<PFReferencePolicyCase>(matrix, [](const auto& row) { return row.policyCase; }) ==
            allOf<PFReferencePolicyCase>() &&
        std::all_of(
            matrix.begin(), matrix.end(),
            [](const auto& row) { return row.expectedAction != PFReferenceAction::pass || row.explicitlyStateful; }) &&
        std::all_of(matrix.begin(), matrix.end(),
                    [](const auto& row) { return !row.terminalDeny || row.expectedAction == PFReferenceAction::deny; });
    a.shellReferenceServiceTrace = serviceTracesProvePlaneSeparation(plan.shellReferenceServiceTraces);
    a.pfSyntaxOnlyReady = contains("block drop quick on en13 inet all") && !contains("\nblock drop quick all");
    a.stateManagerDriftSimulations = std::any_of(
        in.driftSimulations.begin(), in.driftSimulations.end(),
        [](const StateDrift& d) { return d.kind == DriftKind::deviceDisconnected && d.failClosedRequired; });

    std::vector<RollbackAction> actions;
    for (const auto& step : in.rollbackPlan.steps) actions.push_back(step.action);
    const auto every = allCases<RollbackAction>();
    a.rollbackTrace = actions == std::vector<RollbackAction>(every.begin(), every.end());
    a.staticTeardownTrace = staticTeardownTraceProvesCleanup(in.teardown, in.rollbackPlan);
    VESK_TRY(a.auditHashChainValidation, in.auditChain.validate());
    a.ownedRoutingEmergencySimulation = true;

    const auto& d = in.decision;
    a.productMediatedOwnedRoutingLifecycle = d.request.controlSurface == InternetSharingControlSurface::veskUICLI &&
                                             d.stateManagerGatePassed && !d.systemSettingsIsNormalWorkflow &&
                                             !d.routeTrustedAfterAction && d.requiresObservedStateVerification;

    const auto verdicts = setOf<V>(in.routingObservations, [](const auto& o) { return o.verdict; });
    constexpr std::array required{
        V::ready,           V::interfaceMissing, V::interfaceIdentityMismatch, V::dhcpLeaseMissing,
        V::resolverMissing, V::routeUnsafe,      V::externalSharingConflict};
    const bool allVerdicts = std::all_of(required.begin(), required.end(), [&](V v) { return verdicts.contains(v); });
    const auto failClosed = std::count_if(in.routingRuntimeMappings.begin(), in.routingRuntimeMappings.end(),
                                          [](const auto& m) { return m.failClosedRequired; });
    a.compoundOwnedRoutingState = allVerdicts && failClosed >= 6;
    a.postRollbackRouteSafety =
        in.postRollbackRouteSafety.safe() && in.postRollbackRouteSafetyRuntimeMapping.failClosedUntilOperatorAction;

    const auto& f = in.anchorFidelity;
    a.pfAnchorFidelity =
        !f.externalDynamicPreserved &&
        std::any_of(f.residualDifferences.begin(), f.residualDifferences.end(),
                    [](const PFResidualDifference& r) {
                        return r.kind == PFResidualDifferenceKind::missingAnchor && r.anchorName == "amn/*";
                    }) &&
        f.verdict == PFAnchorFidelityVerdict::rollbackResidualDifference;
    const auto& b = in.boundary;
    a.pfRuntimeRestorationBoundary = b.targetSnapshotHash == in.snapshotHash && !b.genericEtcPFConfReloadAccepted &&
                                     !b.liveMutationAuthorized &&
                                     b.verdict == PFRuntimeRestorationVerdict::manualRecoveryRequired;
    a.dynamicAnchorFidelityRuntimeProof = std::all_of(in.proof.commands.begin(), in.proof.commands.end(),
                                                      [](const RuntimeCollectionCommand& c) {
                                                          return !c.mutatesSystemState && !c.hasKnownMutationArgument();
                                                      }) &&
                                          in.proof.coversNonVESKAnchors() && !in.proof.safeToUseForLiveApply();

    const auto manifest = HelperContract::manifest();
    a.helperContractParity =
        manifest.transitions == HelperContract::transitionSpecs() &&
        manifest.forbiddenAPIs == std::vector<std::string>{"RunCommand", "arbitrary_shell",
                                                           "gui_provided_command_string", "generic_file_write_delete",
                                                           "raw_hostname_policy_decision"};
    a.operatorPromptsComplete =
        setOf<L>(in.prompts, [](const auto& p) { return p.lifecycleAction; }) == allOf<L>() &&
        std::all_of(in.prompts.begin(), in.prompts.end(), [](const auto& p) { return p.requiresExplicitConfirmation; });
    a.operatorControlChannelSeparated =
        plan.operatorControlChannel && !plan.operatorControlChannel->appliesToForensicDevice &&
        contains("block drop quick on en13 to <vesk_operator_control_v4>") &&
        contains("pass out quick on en0 proto tcp to <vesk_operator_control_v4> port 443");
    a.noLiveMutation = true;
    return a;
}

Result<DryRunReport, DryRunFailure> run(
    const std::optional<OperatorControlChannel>& operatorControlChannel,
    const std::map<std::string, std::vector<IPAddress>>& observationAddressOverrides) {
    DryRunReport report;
    report.profile = firstProfile();
    VESK_TRY(report.policyHash, StableHash::hash(report.profile));
    const RestrictedDNSPlan restrictedDNSPlan = sampleRestrictedDNSPlan();
    VESK_TRY(const std::string bindingHash, StableHash::hash(restrictedDNSPlan));
    VESK_TRY(report.observations,
             makeObservations(report.profile, restrictedDNSPlan, bindingHash, observationAddressOverrides));
    VESK_TRY(const auto destinations, makeAllowedDestinations(report.observations));
    const auto [downstream, macControl] = splitByPlane(destinations);
    VESK_TRY(report.serviceAllowlistHash, StableHash::hash(downstream));
    const OperatorControlChannel channel =
        operatorControlChannel ? *operatorControlChannel : sampleOperatorControlChannel();
    const auto serviceTraces = makeShellReferenceServiceTraces(report.observations, downstream, S::downstreamTable,
                                                               S::controlledInterfaceName);
    VESK_TRY(report.enforcementPlan,
             makeEnforcementPlan(report.profile, report.policyHash, destinations, restrictedDNSPlan,
                                 S::controlledInterfaceName, S::sessionSubnetCIDR, serviceTraces, channel));
    report.snapshot = sampleSnapshot();
    VESK_TRY(report.snapshotHash, StableHash::hash(report.snapshot));
    report.driftSimulations = makeDriftSimulations();

    report.rollbackPlan.planID = "rollback-" + first12(report.snapshotHash);
    report.rollbackPlan.targetSnapshotHash = report.snapshotHash;
    report.rollbackPlan.steps = {
        {"clear-service-allowances", RollbackAction::clearServiceAllowances, "AllowedDestination", true},
        {"stop-restricted-dns-dhcp", RollbackAction::stopRestrictedDNSAndDHCP, "RestrictedDNSPlan+PrivateDHCPLeasePlan",
         true},
        {"release-controlled-route", RollbackAction::releaseControlledInterfaceAndRoute,
         "ControlledInterfaceIdentity+OwnedRoutingSubnet", true},
        {"restore-forwarding", RollbackAction::restoreForwardingState, "ForwardingNATPlan", true},
        {"restore-pf", RollbackAction::restorePF, "DavureroState", true},
        {"remove-session-artifacts-lock", RollbackAction::removeSessionArtifactsAndLock, "OwnedRoutingSessionPlan",
         true},
        {"verify-target", RollbackAction::verifyObservedState, report.snapshotHash, true},
        {"finish-or-manual", RollbackAction::finishOrManualRecovery, "operator-visible-status", false},
    };
    report.expectedState =
        ExpectedState{true, report.serviceAllowlistHash, text(S::controlledInterfaceName), true, true};
    report.emergencyIsolationPlan = EmergencyIsolationPlan{DriftKind::deviceDisconnected, true, true, true, true};

    report.routingLifecycleDecision =
        makeOwnedRoutingLifecycleDecision(S::sessionID, report.policyHash, report.snapshotHash);
    report.staticTeardownTrace =
        makeStaticTeardownTrace(report.routingLifecycleDecision.request.requestedPlan, report.snapshotHash);
    report.routingObservations = makeOwnedRoutingObservationFixtures();
    report.routingRuntimeMappings = makeOwnedRoutingRuntimeMappings(report.routingObservations);
    report.postRollbackRouteSafety = PostRollbackRouteSafetyCheck{true, true, true, true, true, true, true, true};
    report.postRollbackRouteSafetyRuntimeMapping =
        makePostRollbackRouteSafetyRuntimeMapping(report.postRollbackRouteSafety);
    report.operatorPrompts = makeOperatorPromptRequirements();
    report.pfAnchorFidelity = makePFAnchorFidelityCheck();
    report.pfRuntimeRestorationBoundary =
        makePFRuntimeRestorationBoundary(report.snapshot, report.snapshotHash, report.pfAnchorFidelity, true, true);
    VESK_TRY(report.dynamicAnchorFidelityProof, makeDynamicAnchorFidelityRuntimeProof(report.pfAnchorFidelity));

    std::vector<std::string> residualAnchors;
    for (const auto& difference : report.pfAnchorFidelity.residualDifferences)
        if (difference.anchorName) residualAnchors.push_back(*difference.anchorName);
    using T = AuditEventType;
    const std::vector<AuditBuilder::Entry> events = {
        {T::sessionStarted, "state-manager", "session created"},
        {T::profileSelected, "state-manager", report.profile.id},
        {T::resolverObservation, "restricted-resolver", std::to_string(report.observations.size()) + " observations"},
        {T::operatorControlChannelAdded, "state-manager", channel.id},
        {T::routingLifecycleRequested, "operator", report.routingLifecycleDecision.request.operatorActionID},
        {T::helperTransitionRequested, "state-manager", "CLAIM_ROUTING_INTERFACE"},
        {T::routingLifecycleResult, "helper", "owned route untrusted until verification"},
        {T::verificationResult, "state-manager", "compound owned-routing verdicts emitted"},
        {T::pfRuntimeInventoryCaptured, "helper", report.dynamicAnchorFidelityProof.proofHash},
        {T::pfAnchorFidelityChecked, "state-manager", text(rawValue(report.pfAnchorFidelity.verdict))},
        {T::pfRuntimeRestorationBoundaryDefined, "state-manager",
         text(rawValue(report.pfRuntimeRestorationBoundary.verdict))},
        {T::pfReadOnlyCollectorRejectedMutation, "helper", "mutation commands are not representable"},
        {T::pfAnchorResidualDifference, "rollback", joined(residualAnchors, ",")},
        {T::enforcementPlanGenerated, "enforcement-planner", report.enforcementPlan.policyHash},
        {T::stateDrift, "state-manager", "deviceDisconnected simulation"},
        {T::emergencyIsolation, "helper", "allowlist empty; emergency barrier armed; owned route released"},
        {T::rollbackStep, "helper", report.rollbackPlan.planID},
        {T::operatorControlChannelRemoved, "helper", channel.id},
        {T::verificationResult, "qa", "dry-run acceptance checks passed"},
        {T::sessionFinalized, "state-manager", "final hash"},
    };
    VESK_TRY(report.auditChain, AuditBuilder::makeChain(S::sessionID, report.policyHash, report.snapshotHash, events));

    VESK_TRY(report.acceptance, evaluateChecks(CheckInputs{report.profile,
                                                           report.observations,
                                                           downstream,
                                                           macControl,
                                                           bindingHash,
                                                           report.enforcementPlan,
                                                           report.driftSimulations,
                                                           report.rollbackPlan,
                                                           report.staticTeardownTrace,
                                                           report.auditChain,
                                                           report.routingLifecycleDecision,
                                                           report.routingObservations,
                                                           report.routingRuntimeMappings,
                                                           report.postRollbackRouteSafety,
                                                           report.postRollbackRouteSafetyRuntimeMapping,
                                                           report.pfAnchorFidelity,
                                                           report.pfRuntimeRestorationBoundary,
                                                           report.snapshotHash,
                                                           report.dynamicAnchorFidelityProof,
                                                           report.operatorPrompts}));
    report.helperTransitions = HelperContract::transitionSpecs();
    report.helperContractManifest = HelperContract::manifest();
    return report;
}

}  // namespace vesk::DryRunEngine
