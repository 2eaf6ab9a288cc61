#pragma once
// The packet filter of this machine as the phone's path meets it: every
// table, its chains (base chains with their hook, type and policy) and each
// rule's matches and verdict, from the two backends a Debian machine may
// load: nftables (read from "nft -j list ruleset", with the iptables
// renderings of the rules iptables-nft wrote, whose matches nft's JSON keeps
// opaque) and the legacy iptables backend (read from iptables-legacy-save).
// What a reader cannot read of a rule becomes a match of unknown outcome, so
// that a judge of the rules fails closed on it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VeskCore/foundations/Result.hpp"

namespace vesk::linux_runtime {

enum class FilterBackend { nftables, iptablesNft, iptablesLegacy };

// What a match tests of a packet.
enum class MatchKey {
    inInterface,
    outInterface,
    sourceAddress,
    destinationAddress,
    protocol,  // the layer-4 protocol, by number
    sourcePort,
    destinationPort,
    connectionState,   // new, established, related, invalid, untracked
    connectionStatus,  // dnat, snat, ...
    family,            // ipv4 or ipv6
    destinationType,   // local, unicast, broadcast, multicast, ...
    sourceType,
    packetType,  // host (unicast), broadcast, multicast, other
    unknown,     // anything else: its outcome cannot be told
};

struct Match {
    MatchKey key = MatchKey::unknown;
    bool negated = false;
    // Interface names (a trailing "*" is a wildcard), states or types.
    std::vector<std::string> words;
    // Addresses (IPv4, host order), ports or protocol numbers: closed intervals.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    // For an unknown match: what it is, as the operator may look it up.
    std::string what;
};

enum class Action { none, accept, drop, reject, jump, goTo, returns, nat, queue, unknown };

struct Verdict {
    Action action = Action::none;
    // The chain of a jump or goto; the kind of a NAT statement; the target of an unknown one.
    std::string target;
};

struct FilterRule {
    std::vector<Match> matches;
    Verdict verdict;
    // Where the operator finds it: nft's handle, or the iptables line.
    std::string shown;
    // Its content without counters, the same for the same rule in any listing.
    std::string identity;
    // Its comment, as nft keeps it or iptables' comment match gives it.
    std::string comment;
    // The iptables-nft rule read from nft alone: some matches opaque.
    bool opaqueExtension = false;
};

struct FilterChain {
    std::string name;
    // A base chain's hook ("input", "forward", "postrouting", ...) and type.
    std::optional<std::string> hook;
    std::string type;
    std::string policy = "accept";
    // A base chain's priority, where the listing gives it: lower runs first
    // (connection tracking runs at -200).
    std::optional<std::int64_t> priority;
    // A netdev chain's or flowtable's devices.
    std::vector<std::string> devices;
    std::vector<FilterRule> rules;
};

struct NamedSet {
    std::string name;
    // Its elements as a match's values: words, or address or port intervals;
    // an element of another kind (a concatenation) makes it unreadable.
    std::vector<std::string> words;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    bool readable = true;
    bool addresses = false;
};

struct FilterTable {
    FilterBackend backend = FilterBackend::nftables;
    std::string family;  // ip, ip6, inet, arp, bridge, netdev; "ip" for an iptables table
    std::string name;
    std::vector<FilterChain> chains;
    std::vector<NamedSet> sets;
    // Devices of its flowtables: a flowtable offloads their forwarded traffic past the filter.
    std::vector<std::string> flowtableDevices;

    const FilterChain* chain(std::string_view chainName) const;
    // "nftables table inet firewalld", "iptables-legacy table filter".
    std::string shown() const;
};

struct FilterRuleset {
    std::vector<FilterTable> tables;
};

// The ruleset in an "nft -j list ruleset" document; the error when the text
// is no such document.
Result<FilterRuleset, std::string> readNftablesJSON(std::string_view json);

// The tables of an iptables-save listing (iptables-legacy-save, iptables-nft-save).
Result<std::vector<FilterTable>, std::string> readIptablesSave(std::string_view listing, FilterBackend backend);

// Gives the rules that nft's JSON could not read whole (the iptables-nft
// rules with opaque extensions) the matches of the same rules in
// iptables-nft-save's listing, chain by chain and rule by rule; a chain whose
// two listings do not line up keeps its opaque matches.
void takeIptablesRenderings(FilterRuleset& ruleset, const std::vector<FilterTable>& iptablesNft);

}  // namespace vesk::linux_runtime
