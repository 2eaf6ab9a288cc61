#pragma once
// What the packet filter outside the session's own table ("inet vesk") does
// to the phone's path, judged from the rules (PacketFilterRuleset.hpp) rather
// than from whether anything changed:
//   - whether another program's base chain at a hook the phone's traffic
//     crosses (prerouting, input, forward, output, postrouting, the phone
//     interface's ingress) would drop or reject the phone's DNS queries to
//     the gateway, the gate's replies or its forwarded traffic (a rule whose
//     outcome cannot be told, a queue, a target not known, a chain on a hook
//     the phone's traffic crosses in a way not modelled here, and a chain
//     whose rules take more than a bound of steps to follow each count as
//     one that may drop), and where Docker's DOCKER-USER chain, the place
//     Docker offers for rules of its users, would let it pass;
//   - which NAT rules could translate the session's subnet (another service
//     sharing the connection);
//   - what could carry or widen the phone's path: the rules, chains and sets
//     that name the phone's interface, the session's subnet or the gateway
//     address, and the NAT of that subnet.
// The session's subnet is 192.168.2.0/24, its gateway 192.168.2.1; the phone
// takes its address from 192.168.2.2 to 192.168.2.253.

#include <optional>
#include <string>
#include <vector>

#include "VeskRuntime/packet-filter/PacketFilterRuleset.hpp"

namespace vesk::linux_runtime {

// The mark the session's rules in DOCKER-USER carry: each of a session's
// own comment is the mark, a space and the session's ID, so that no rule of
// another program's, of an administrator's or of another session's is ever
// taken for this session's (a comment any program may write; what is the
// session's is known by its record, HostFirewall.hpp).
inline constexpr std::string_view passageComment = "vesk-session";
std::string sessionPassageComment(const std::string& sessionID);

struct PhoneInterfaces {
    std::string phone;
    std::string upstream;
};

// A base chain that would (or may) drop some of the phone's traffic.
struct PathObstacle {
    // The phone's DNS queries to the gate, the gate's replies, what it sends
    // through the upstream interface and the replies, and any of its traffic
    // (at a hook whose traffic is not modelled).
    enum class Traffic { dnsQueries, dnsReplies, forwarded, any };
    Traffic traffic = Traffic::forwarded;
    std::string table;  // FilterTable::shown()
    std::string chain;
    // The policy or the rule that drops, as the operator finds it.
    std::string cause;
    // The program whose table it is, where its shape tells: "firewalld", "ufw", "Docker".
    std::string service;
    // False when it only may drop: a rule on the way could not be judged, or
    // matches only some of the traffic.
    bool certain = false;
};

// A Docker filter table whose forward drop the session's rules at the top
// of its DOCKER-USER chain let the phone's traffic through.
struct DockerPassage {
    FilterBackend backend = FilterBackend::nftables;
    std::string table;  // its iptables name, "filter"
};

struct PhonePathJudgement {
    // What blocks the phone's traffic and no passage lets through.
    std::vector<PathObstacle> obstacles;
    std::vector<DockerPassage> passages;
    // The rules the judge followed to tell.
    std::size_t ruleVisits = 0;
};

PhonePathJudgement judgePhonePath(const FilterRuleset& ruleset, const PhoneInterfaces& interfaces);

// The operator's sentence for an obstacle: what blocks which traffic, where,
// and what to allow (the commands, for the firewalls that have their own).
std::string obstacleSentence(const PathObstacle& obstacle, const PhoneInterfaces& interfaces);

// The iptables rule specifications the session puts at the top of
// DOCKER-USER, with the session's comment.
std::vector<std::vector<std::string>> dockerPassageRules(const std::string& phoneInterface, const std::string& comment);

// The NAT rules outside the session's table that could translate the
// session's subnet, each "TABLE, chain CHAIN, RULE: KIND". With no phone
// interface given, any interface a phone's may be (en and digits).
std::vector<std::string> natOfTheSessionSubnet(const FilterRuleset& ruleset, const std::optional<std::string>& phoneInterface);

// What outside the session's table could carry or widen the phone's path,
// each item the same text in every listing of the same ruleset, sorted.
// firewalld's binding of the phone's interface to a zone (its dispatch to
// the zone's chains, and the zone's forwarding into the interface) is kept
// apart, each of its rules prefixed with `zoneBindingPrefix`: a zone is
// firewalld's and NetworkManager's to give, and NetworkManager gives the
// interface its connection's zone again once it manages it.
inline constexpr std::string_view zoneBindingPrefix = "zone binding: ";
std::vector<std::string> phonePathItems(const FilterRuleset& ruleset, const std::string& phoneInterface);

}  // namespace vesk::linux_runtime
