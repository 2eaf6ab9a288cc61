// The sample profile and what the policy pipeline derives from it: the
// restricted DNS plan, one observation per host, the allowed destinations and
// the downstream service trace.

#include "VeskCore/dry-run/DryRunEngine.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "VeskCore/dry-run/DryRunEngineSupport.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk::DryRunEngine {

using namespace support;

namespace {

// Collapses the destinations to their distinct addresses. An address recurs for each service and
// port that uses it, so the sample profile's four destinations reduce to two addresses, one per
// host.
std::vector<IPAddress> sortedUniqueAddresses(const std::vector<AllowedDestination>& destinations) {
    std::vector<IPAddress> addresses;
    for (const auto& destination : destinations) addresses.push_back(destination.address);
    // The version is compared first, which keeps each address family together; the value decides
    // only between addresses of the same version.
    const auto order = [](const IPAddress& a, const IPAddress& b) {
        const auto av = rawValue(a.version), bv = rawValue(b.version);
        return av != bv ? av < bv : a.value < b.value;
    };
    std::sort(addresses.begin(), addresses.end(), order);
    // std::unique drops equal neighbours and nothing else, so the sort has to run first or
    // repeated addresses would survive.
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

// Collects raw names in an ordered set, so the result follows the text order of the names: tcp
// comes before udp whichever rule was listed first.
std::vector<NetworkProtocol> sortedUniqueProtocols(const std::vector<AllowedDestination>& destinations) {
    std::set<std::string_view> raw;
    for (const auto& destination : destinations) raw.insert(rawValue(destination.networkProtocol));
    std::vector<NetworkProtocol> protocols;
    // The dereference has no check of its own. It relies on enumFromRaw recognising each string
    // that rawValue produced, so the two must stay inverses when a protocol is added.
    for (const auto value : raw) protocols.push_back(*enumFromRaw<NetworkProtocol>(value));
    return protocols;
}

// Fixes what the sample services share and leaves identity, protocol, host and reason to the
// caller. With one host and one port per rule, a host that has a single IPv4 address ends up as
// exactly one destination. Port 443 is also the value serviceTracesProvePlaneSeparation insists
// on, so changing it here means changing it there.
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
    // Both entries are IPv4 because makeAllowedDestinations skips other versions. The keys use the
    // same constants as the profile's rules, which is what lets makeObservations find them by
    // host.
    return {{text(S::ppqHost), {IPAddress{"198.51.100.10", IPAddress::Version::v4}}},
            {text(S::humbHost), {IPAddress{"198.51.100.20", IPAddress::Version::v4}}}};
}

}  // namespace

// A rule holds a single protocol, so each host needs a TCP rule and a UDP rule. Four rules
// therefore name two distinct hosts, and the trace builder later removes the repeats.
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

// For the session dry-run-session, sampleOwnedRoutingSessionPlan fills its resolver with these
// same five values. Keep the two in step, since makeObservations may hash this plan to get the
// binding that ties destinations to the resolver.
RestrictedDNSPlan sampleRestrictedDNSPlan() {
    return RestrictedDNSPlan{.bindInterface = "en13",
                             .bindAddressIPv4 = "172.31.240.1",
                             .allowedClientLeaseIdentifier = "lease-dry-run-session",
                             .allowedQNames = {text(S::ppqHost), text(S::humbHost)},
                             .acceptsExternalResolvers = false};
}

// Produces one observation for each pair of rule and host, in profile order, so the sample profile
// gives four. Hosts that are not accepted are recorded too; makeAllowedDestinations does the
// filtering.
Result<std::vector<DNSObservation>, json::EncodeError> makeObservations(
    const ForensicProfile& profile, const RestrictedDNSPlan& restrictedDNSPlan,
    const std::optional<std::string>& restrictedResolverBindingHash,
    const std::map<std::string, std::vector<IPAddress>>& addressOverrides) {
    std::string bindingHash;
    // A hash passed by the caller is used as given and is not compared with the plan. Hashing the
    // plan is the fallback for an absent value, and is the step that can fail with an encoding
    // error.
    if (restrictedResolverBindingHash) {
        bindingHash = *restrictedResolverBindingHash;
    } else {
        VESK_TRY(bindingHash, StableHash::hash(restrictedDNSPlan));
    }
    const auto defaults = defaultAddressTable();
    // Both times come from constants, not the clock, so repeated runs describe the same instant
    // and the hashes taken over the observations can be reproduced.
    const Date observedAt = Date::fromUnixSeconds(S::observedAtUnixSeconds);
    const Date expiresAt = Date::fromUnixSeconds(S::observedAtUnixSeconds + S::observationTTLSeconds);

    std::vector<DNSObservation> observations;
    for (const auto& rule : profile.services) {
        const bool downstream = rule.policyPlane == PolicyPlane::downstreamDevice;
        for (const auto& host : rule.hostnameSet) {
            DNSObservation observation;
            observation.originalHostname = host;
            // An override replaces the default addresses instead of adding to them, so an empty
            // override list hides the default. A host found in neither table keeps an empty
            // address list and later yields no destination.
            if (const auto o = addressOverrides.find(host); o != addressOverrides.end())
                observation.addresses = o->second;
            else if (const auto d = defaults.find(host); d != defaults.end())
                observation.addresses = d->second;
            observation.resolverSource = text(downstream ? S::restrictedResolverSource : S::macSystemResolverSource);
            observation.policyPlane = rule.policyPlane;
            const auto& allowed = restrictedDNSPlan.allowedQNames;
            // All three conditions must hold: a downstream rule, an exact match in allowedQNames,
            // and a plan that refuses external resolvers. Setting acceptsExternalResolvers to true
            // would make this false for each host.
            observation.acceptedByRestrictedResolver =
                downstream && std::find(allowed.begin(), allowed.end(), host) != allowed.end() &&
                !restrictedDNSPlan.acceptsExternalResolvers;
            // The binding is attached to accepted observations alone, so its absence marks the
            // rest as not bound to the restricted resolver.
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

// Expands each admitted observation into one destination per IPv4 address and port. Two IPv4
// addresses with ports {443} give two destinations, while an observation without addresses gives
// none.
Result<std::vector<AllowedDestination>, json::EncodeError> makeAllowedDestinations(
    const std::vector<DNSObservation>& observations) {
    std::vector<AllowedDestination> destinations;
    for (const auto& observation : observations) {
        // The hash is taken before the filter below, so an encoding error fails the whole call
        // even when the observation would have been skipped.
        VESK_TRY(const std::string observationHash, StableHash::hash(observation));
        // Mac control-plane observations pass without resolver acceptance, because
        // makeObservations never accepts them; those of another plane must have been accepted.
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

// A missing binding counts as a mismatch, so a Mac control-plane destination derived from
// makeObservations makes the result false. An empty list returns true; presence has to be checked
// separately.
bool destinationsBoundToRestrictedResolver(const std::vector<AllowedDestination>& destinations,
                                           std::string_view bindingHash) {
    return std::all_of(destinations.begin(), destinations.end(), [&](const AllowedDestination& destination) {
        return destination.restrictedResolverBindingHash && *destination.restrictedResolverBindingHash == bindingHash;
    });
}

// Service IDs and hostnames come from the observations, while addresses, protocols and ports come
// from the destinations. The destinations are not filtered by plane here, so the caller must pass
// downstream ones.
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
    // The set removes repeats and sorts, so four destinations on 443 become the single entry 443.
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
    // This flag and the reachability values below are fixed statements about the expected
    // topology, not results computed from the arguments.
    trace.requiresRestrictedResolverBinding = true;
    trace.controlledInterfaceName = text(controlledInterfaceName);
    trace.reachableFromDownstream = true;
    trace.reachableFromMacControlPlane = false;
    trace.blockedFromControlledInterface = false;
    trace.evidence = {"restricted DNS accepts only PPQ/HUMB downstream observations",
                      "controlled interface passes only stateful TCP/UDP 443 to downstream table"};
    return {trace};
}

// Accepts one exact topology. Hosts and protocols are compared as sets, so order and repeats do
// not matter, but allowedPorts must be a list holding 443 once.
bool serviceTracesProvePlaneSeparation(const std::vector<ShellReferenceServiceTrace>& traces) {
    using Case = ShellReferenceServiceTraceCase;
    const auto found = std::find_if(traces.begin(), traces.end(),
                                    [](const auto& trace) { return trace.traceCase == Case::downstreamPPQHUMB; });
    if (found == traces.end()) return false;
    // The set of cases must contain downstreamPPQHUMB and nothing else, so a trace of another case
    // rejects the list. The field checks below read the first matching trace.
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

}  // namespace vesk::DryRunEngine
