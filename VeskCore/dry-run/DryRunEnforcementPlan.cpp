// The enforcement plan: the PF reference policy matrix, the operator control
// channel, the negative policy traces and the PF ruleset text built from them.

#include "VeskCore/dry-run/DryRunEngine.hpp"

#include <algorithm>

#include "VeskCore/dry-run/DryRunEngineSupport.hpp"

namespace vesk::DryRunEngine {

using namespace support;

namespace {

// Address texts of the destinations, in text order (so "10.…" before
// "9.…"), duplicates kept, as one PF table body.
std::string tableAddresses(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return joined(values, ", ");
}

std::string tableLine(std::string_view table, const std::string& addresses) {
    return "table " + text(table) + " persist { " + addresses + " }";
}

constexpr std::string_view channelID = "operator-coding-assistant-control";
constexpr std::string_view channelPurpose =
    "Preserve the coding assistant's operator control channel during one approved live test session.";
constexpr std::string_view channelLabelPrefix = "coding-assistant-control-";
constexpr std::string_view channelReason = "Observed coding assistant control channel.";
// 2026-09-10T01:28:20Z.
constexpr double sampleChannelExpiryUnixSeconds = 1789003700;

}  // namespace

// Builds the rules for the controlled interface as data, each with its case and expected action,
// so that the same rows serve the acceptance check and the ruleset text. The table arguments are
// expected with their angle brackets, since they go into the rules as they are.
std::vector<PFReferencePolicyTrace> makePFReferencePolicyMatrix(std::string_view controlledInterfaceName,
                                                                std::string_view sessionSubnetCIDR,
                                                                std::string_view restrictedDNSAddress,
                                                                std::string_view downstreamTable,
                                                                std::string_view macControlPlaneTable) {
    using C = PFReferencePolicyCase;
    const std::string I = text(controlledInterfaceName), subnet = text(sessionSubnetCIDR),
                      D = text(restrictedDNSAddress), T = text(downstreamTable), M = text(macControlPlaneTable);
    // Only the blocks of a whole protocol or address family pass true for terminal; denies
    // narrowed by address or port keep the default.
    const auto deny = [](C policyCase, std::string fragment, bool terminal = false) {
        return PFReferencePolicyTrace{policyCase, std::move(fragment), PFReferenceAction::deny, false, terminal};
    };
    // Marks each pass row as stateful, which the matrix check demands, but does not add "keep
    // state": the fragment has to say so itself.
    const auto pass = [](C policyCase, std::string fragment) {
        return PFReferencePolicyTrace{policyCase, std::move(fragment), PFReferenceAction::pass, true, false};
    };
    // Without a direction, a PF block applies to packets both entering and leaving the interface,
    // while the passes below are inbound only. Replies to the device therefore get out through the
    // state that "keep state" creates; without it they would hit the closing "inet all" block.
    const std::string on = "block drop quick on " + I;
    const std::string in = "pass in quick on " + I;
    // Every rule is quick, so the first match decides and the order is part of the policy. The DNS
    // passes stand before the port 53 block: a query to the restricted address matches the pass,
    // one to another server falls through to the block. Moved up, "inet all" would block all IPv4
    // rows after it. The statefulUpstreamReply row starts with "#" and is only a comment to PF,
    // but it keeps the matrix complete.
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

OperatorControlChannel makeOperatorControlChannel(std::vector<std::string> addresses,
                                                  std::string operatorEgressInterface,
                                                  std::vector<std::string> blockedDownstreamInterfaces,
                                                  Date expiresAt) {
    std::sort(addresses.begin(), addresses.end());
    // Starting from the sample keeps its id, purpose and audit, removal and device flags; only the
    // interfaces, the expiry and the destinations are the caller's.
    OperatorControlChannel channel = sampleOperatorControlChannel();
    channel.operatorEgressInterface = std::move(operatorEgressInterface);
    channel.blockedDownstreamInterfaces = std::move(blockedDownstreamInterfaces);
    channel.expiresAt = expiresAt;
    // Without this the two sample addresses would stay allowed next to the caller's.
    channel.allowedDestinations.clear();
    for (auto& address : addresses)
        channel.allowedDestinations.push_back(OperatorControlDestination{
            text(channelLabelPrefix) + address, IPAddress{address, IPAddress::Version::v4}, 443, text(channelReason)});
    return channel;
}

OperatorControlChannel sampleOperatorControlChannel() {
    // The interfaces and the false appliesToForensicDevice are what the
    // operatorControlChannelSeparated check looks for; changing them here makes that check fail.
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

// Splits the destinations by plane, writes the operator segment, fills the plan's fields and
// finally renders the text from them. Inputs are copied in without validation, so a malformed
// interface name or subnet ends up in the rules as given.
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
    // Without a channel the segment stays empty, but it still takes its place in the line list
    // below and leaves a blank line in the text.
    if (operatorControlChannel) {
        const auto& channel = *operatorControlChannel;
        std::vector<std::string> values;
        for (const auto& destination : channel.allowedDestinations) values.push_back(destination.address.value);
        operatorSegment = tableLine(S::operatorControlTable, tableAddresses(std::move(values)));
        // Each block line brings its own leading newline. For "en13" the segment reads table,
        // "block drop quick on en13 to <vesk_operator_control_v4>", then the pass on the egress
        // interface. The blocks come first, so an interface listed as blocked and also used for
        // egress stays blocked.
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
    // These traces and the flags below are fixed statements, not read back from the rules.
    // Changing the IPv6, port 53 or port 853 rows of the matrix means changing them as well.
    plan.negativeTraces = makeNegativePolicyTraces();
    plan.defaultAction = DefaultAction::deny;
    plan.ipv6BlockedInMVP = true;
    plan.externalDNSBlocked = true;
    plan.dotBlocked = true;
    plan.directIPRequiresDNSAttribution = true;
    plan.hiddenMacSystemAllowlist = false;
    plan.operatorControlChannel = operatorControlChannel;
    // The resolver's bind address becomes the only target of the DNS passes, so the device can
    // reach port 53 there and nowhere else.
    plan.pfReferencePolicyMatrix =
        makePFReferencePolicyMatrix(controlledInterfaceName, sessionSubnetCIDR, restrictedDNSPlan.bindAddressIPv4,
                                    S::downstreamTable, S::macControlTable);
    plan.shellReferenceServiceTraces = shellReferenceServiceTraces;

    // The option comes first and the tables stand before the rules that use them, following the
    // usual order of a PF configuration. "set skip on lo0" leaves loopback traffic unfiltered.
    std::vector<std::string> lines = {"set skip on lo0", tableLine(S::downstreamTable, addressesOf(downstream)),
                                      tableLine(S::macControlTable, addressesOf(macControl)), operatorSegment};
    // The fragments go in word for word and in matrix order, so the text and the matrix cannot
    // drift apart.
    for (const auto& row : plan.pfReferencePolicyMatrix) lines.push_back(row.ruleFragment);
    // Placed after the matrix's closing block, this still takes effect because that block is
    // limited to the controlled interface. If that interface were "en0" itself, the quick block
    // would match first and this pass would never be reached.
    lines.push_back("pass out quick on en0 proto tcp to " + text(S::macControlTable) + " port 443 keep state");
    plan.pfRules = joined(lines, "\n");

    // Moved only now, because the table lines above still read both lists.
    plan.allowedDestinations = std::move(downstream);
    plan.macControlPlaneDestinations = std::move(macControl);
    return plan;
}

std::vector<PolicyNegativeTrace> makeNegativePolicyTraces() {
    using C = PolicyNegativeCase;
    const auto deny = [](C policyCase, std::string evidence) {
        return PolicyNegativeTrace{policyCase, DefaultAction::deny, std::move(evidence)};
    };
    // One row per denied case, each pairing the case with a sentence of evidence. The sentences
    // are written by hand and are not checked against the generated rules, so they need updating
    // when a rule they describe changes.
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

}  // namespace vesk::DryRunEngine
