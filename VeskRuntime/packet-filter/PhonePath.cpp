#include "VeskRuntime/packet-filter/PhonePath.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "VeskCore/contract/IPv4NetworkChecks.hpp"

namespace vesk::linux_runtime {

namespace {

using Interval = std::pair<std::uint32_t, std::uint32_t>;

constexpr std::uint32_t gateway = 0xC0A80201;               // 192.168.2.1
constexpr Interval subnet{0xC0A80200, 0xC0A802FF};          // 192.168.2.0/24
constexpr Interval phoneAddresses{0xC0A80202, 0xC0A802FD};  // the DHCP range
constexpr Interval anyAddress{0, 0xFFFFFFFF};
constexpr Interval anyPort{0, 65535};
constexpr Interval anyProtocol{0, 255};
constexpr int maximumJumps = 16;

enum class Truth { no, maybe, yes };

Truth negate(Truth truth) { return truth == Truth::yes ? Truth::no : truth == Truth::no ? Truth::yes : Truth::maybe; }

// An interface of a packet: one by name, "none" (no output interface at the
// input hook), one whose name is en and digits (a phone's, not known yet),
// or any.
struct InterfaceName {
    enum class Kind { named, phoneLike, any } kind = Kind::any;
    std::string name;
};

struct Packet {
    std::string hook;
    InterfaceName in;
    InterfaceName out;
    Interval source = anyAddress;
    Interval destination = anyAddress;
    Interval protocol = anyProtocol;
    Interval sourcePort = anyPort;
    Interval destinationPort = anyPort;
    std::string state;  // empty: any
    std::string destinationType;  // empty: any
    std::string sourceType = "unicast";
};

bool isPhoneLikeName(std::string_view name) {
    if (!name.starts_with("en") || name.size() == 2) return false;
    return std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool patternMatches(std::string_view pattern, std::string_view name) {
    if (pattern.ends_with("*")) return name.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == name;
}

// Whether a pattern holds for every, some or no name of en and digits.
Truth patternOnPhoneLike(std::string_view pattern) {
    if (pattern.ends_with("*")) {
        const std::string_view stem = pattern.substr(0, pattern.size() - 1);
        if (stem.empty() || stem == "e" || stem == "en") return Truth::yes;
        return stem.starts_with("en") && isPhoneLikeName(stem) ? Truth::maybe : Truth::no;
    }
    return isPhoneLikeName(pattern) ? Truth::maybe : Truth::no;
}

Truth interfaceTruth(const std::vector<std::string>& patterns, const InterfaceName& name) {
    Truth best = Truth::no;
    for (const std::string& pattern : patterns) {
        Truth one = Truth::maybe;
        if (name.kind == InterfaceName::Kind::named) one = patternMatches(pattern, name.name) ? Truth::yes : Truth::no;
        else if (name.kind == InterfaceName::Kind::phoneLike) one = patternOnPhoneLike(pattern);
        else one = pattern == "*" ? Truth::yes : Truth::maybe;
        best = std::max(best, one);
    }
    return best;
}

bool overlaps(const Interval& a, const Interval& b) { return a.first <= b.second && b.first <= a.second; }

// Whether the intervals hold all, some or none of `values`.
Truth intervalTruth(std::vector<Interval> ranges, const Interval& values) {
    std::sort(ranges.begin(), ranges.end());
    bool any = false;
    std::uint64_t covered = values.first;  // the first value not yet covered
    for (const Interval& range : ranges) {
        if (!overlaps(range, values)) continue;
        any = true;
        if (range.first <= covered) covered = std::max<std::uint64_t>(covered, std::uint64_t{range.second} + 1);
    }
    if (!any) return Truth::no;
    return covered > values.second ? Truth::yes : Truth::maybe;
}

bool contains(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// An address type of the packet (empty: not known) among a match's types.
Truth typeTruth(const std::vector<std::string>& types, const std::string& type) {
    if (type.empty()) return Truth::maybe;
    return contains(types, type) ? Truth::yes : Truth::no;
}

Truth matchTruth(const Match& match, const Packet& packet) {
    Truth truth = Truth::maybe;
    switch (match.key) {
        case MatchKey::inInterface: truth = interfaceTruth(match.words, packet.in); break;
        case MatchKey::outInterface: truth = interfaceTruth(match.words, packet.out); break;
        case MatchKey::sourceAddress: truth = intervalTruth(match.ranges, packet.source); break;
        case MatchKey::destinationAddress: truth = intervalTruth(match.ranges, packet.destination); break;
        case MatchKey::protocol: truth = intervalTruth(match.ranges, packet.protocol); break;
        case MatchKey::sourcePort: truth = intervalTruth(match.ranges, packet.sourcePort); break;
        case MatchKey::destinationPort: truth = intervalTruth(match.ranges, packet.destinationPort); break;
        case MatchKey::connectionState:
            truth = packet.state.empty() ? Truth::maybe : contains(match.words, packet.state) ? Truth::yes : Truth::no;
            break;
        case MatchKey::connectionStatus:
            // The phone's traffic is never destination-translated.
            truth = std::all_of(match.words.begin(), match.words.end(), [](const std::string& w) { return w == "dnat"; }) ? Truth::no
                                                                                                                          : Truth::maybe;
            break;
        case MatchKey::family: truth = contains(match.words, "ipv4") ? Truth::yes : Truth::no; break;
        case MatchKey::destinationType: truth = typeTruth(match.words, packet.destinationType); break;
        case MatchKey::sourceType: truth = typeTruth(match.words, packet.sourceType); break;
        case MatchKey::packetType: truth = contains(match.words, "host") || contains(match.words, "unicast") ? Truth::yes : Truth::no; break;
        case MatchKey::unknown: return Truth::maybe;
    }
    return match.negated ? negate(truth) : truth;
}

Truth ruleTruth(const FilterRule& rule, const Packet& packet) {
    Truth all = Truth::yes;
    for (const Match& match : rule.matches) {
        all = std::min(all, matchTruth(match, packet));
        if (all == Truth::no) break;
    }
    return all;
}

struct Drop {
    std::string chain;
    std::string cause;
    bool certain = false;
};

struct ChainOutcome {
    bool mayAccept = false;
    // Falls off its end or returns: certainly, or on some way.
    bool mayReturn = false;
    bool surelyReturns = false;
    std::optional<Drop> drop;
};

// The rules the judge follows for one traffic class through one base chain,
// at most: past it the chain's outcome is "cannot be judged". Each chain on
// the way is judged once for each way it is reached (all of the traffic or
// some, at a depth of jumps), so an ordinary ruleset takes a few visits of
// each of its rules; only one shaped to cost comes near this many.
constexpr std::size_t maximumRuleVisits = 100000;

class ChainRun {
public:
    ChainRun(const FilterTable& table, const Packet& packet, const std::vector<FilterRule>* dockerUserPrefix)
        : table_(table), packet_(packet), dockerUserPrefix_(dockerUserPrefix) {}

    // The rules followed so far, and whether that is more than the bound:
    // then what `run` answered is no outcome.
    std::size_t visits() const { return visits_; }
    bool exhausted() const { return visits_ > maximumRuleVisits; }

    // The chain's outcome for the packet; `reached` when all of the traffic
    // comes into it. A rule that matches all of the traffic that comes to it
    // ends the way for all of that; a rule that matches some lets the rest go
    // on, and what comes after it is reached by some of the traffic only.
    // The outcome depends on the chain, `reached` and `depth` alone: it is
    // judged once for each and then taken as it was.
    ChainOutcome run(const FilterChain& chain, bool reached, int depth) {
        const Key key{&chain, reached, depth};
        if (const auto known = judged_.find(key); known != judged_.end()) return known->second;
        ChainOutcome out = judge(chain, reached, depth);
        // An outcome cut short by the bound is no outcome: it is not kept.
        if (!exhausted()) judged_.emplace(key, out);
        return out;
    }

private:
    using Key = std::tuple<const FilterChain*, bool, int>;

    ChainOutcome judge(const FilterChain& chain, bool reached, int depth) {
        ChainOutcome out;
        const auto note = [&](Drop drop) {
            if (!out.drop) out.drop = std::move(drop);
        };
        std::vector<const FilterRule*> rules;
        if (dockerUserPrefix_ && chain.name == "DOCKER-USER")
            for (const FilterRule& rule : *dockerUserPrefix_) rules.push_back(&rule);
        for (const FilterRule& rule : chain.rules) rules.push_back(&rule);
        for (const FilterRule* rule : rules) {
            if (++visits_ > maximumRuleVisits) return out;
            const Truth truth = ruleTruth(*rule, packet_);
            if (truth == Truth::no) continue;
            const bool all = truth == Truth::yes;
            const bool sure = reached && all;
            const Action action = rule->verdict.action;
            if (action == Action::none) continue;
            if (action == Action::accept || action == Action::nat) {
                out.mayAccept = true;
            } else if (action == Action::drop || action == Action::reject) {
                note({chain.name, rule->shown + (action == Action::reject ? " rejects it" : " drops it"), sure});
            } else if (action == Action::returns) {
                out.mayReturn = true;
                if (sure) out.surelyReturns = true;
            } else if (action == Action::jump || action == Action::goTo) {
                const FilterChain* callee = table_.chain(rule->verdict.target);
                if (callee == nullptr || depth >= maximumJumps) {
                    note({chain.name, rule->shown + " leads where the rules cannot be followed", false});
                } else {
                    const ChainOutcome sub = run(*callee, sure, depth + 1);
                    if (exhausted()) return out;
                    out.mayAccept = out.mayAccept || sub.mayAccept;
                    if (sub.drop) note(*sub.drop);
                    if (action == Action::goTo && sub.mayReturn) {
                        out.mayReturn = true;
                        if (sure && sub.surelyReturns) out.surelyReturns = true;
                    }
                    if (action == Action::jump && sub.mayReturn) {
                        // What the called chain hands back goes on here.
                        reached = sure && sub.surelyReturns;
                        continue;
                    }
                }
            } else {
                // A queue (a program in user space decides) or a target this
                // judge does not know: it may drop.
                note({chain.name, rule->shown + " hands it to " + (action == Action::queue ? std::string("a queue") : rule->verdict.target) +
                                      ", which cannot be judged", false});
            }
            if (all) return out;
            reached = false;
        }
        out.mayReturn = true;
        if (reached) out.surelyReturns = true;
        return out;
    }

    const FilterTable& table_;
    const Packet& packet_;
    const std::vector<FilterRule>* dockerUserPrefix_;
    std::size_t visits_ = 0;
    std::map<Key, ChainOutcome> judged_;
};

bool isSessionTable(const FilterTable& table) {
    return table.backend == FilterBackend::nftables && table.family == "inet" && table.name == "vesk";
}

std::string serviceOf(const FilterTable& table) {
    if (table.backend == FilterBackend::nftables && table.family == "inet" && table.name == "firewalld") return "firewalld";
    const auto has = [&](auto&& test) { return std::any_of(table.chains.begin(), table.chains.end(), test); };
    // ufw's chains beside Docker's in one table: the firewall is ufw's.
    if (has([](const FilterChain& c) { return c.name.starts_with("ufw-"); })) return "ufw";
    if (has([](const FilterChain& c) { return c.name == "DOCKER-USER" || c.name == "DOCKER"; })) return "Docker";
    return {};
}

struct TrafficClass {
    PathObstacle::Traffic traffic;
    Packet packet;
};

// The phone's traffic at each hook it crosses: its DNS queries to the gate
// (prerouting, input), the gate's replies (output, postrouting), what it
// sends out through the upstream interface and the replies to it
// (prerouting, forward, postrouting), and what comes in on its interface
// before all of these (the interface's ingress). Where the hook runs before
// the output interface is chosen, the packet has none; where it runs before
// connection tracking, its state is not known (`stateless`).
std::vector<TrafficClass> trafficClasses(const PhoneInterfaces& interfaces) {
    const InterfaceName phone{InterfaceName::Kind::named, interfaces.phone};
    const InterfaceName upstream = interfaces.upstream.empty() ? InterfaceName{} : InterfaceName{InterfaceName::Kind::named, interfaces.upstream};
    const InterfaceName none{InterfaceName::Kind::named, ""};
    std::vector<TrafficClass> classes;
    for (std::uint32_t protocol : {17u, 6u}) {
        Packet query;
        query.in = phone;
        query.out = none;
        query.source = phoneAddresses;
        query.destination = {gateway, gateway};
        query.protocol = {protocol, protocol};
        query.sourcePort = {1, 65535};
        query.destinationPort = {53, 53};
        query.state = "new";
        query.destinationType = "local";
        for (const char* hook : {"ingress", "prerouting", "input"}) {
            query.hook = hook;
            classes.push_back({PathObstacle::Traffic::dnsQueries, query});
        }
        Packet reply;
        reply.in = none;
        reply.out = phone;
        reply.source = {gateway, gateway};
        reply.destination = phoneAddresses;
        reply.protocol = {protocol, protocol};
        reply.sourcePort = {53, 53};
        reply.destinationPort = {1, 65535};
        reply.state = "established";
        reply.sourceType = "local";
        reply.destinationType = "unicast";
        for (const char* hook : {"output", "postrouting"}) {
            reply.hook = hook;
            classes.push_back({PathObstacle::Traffic::dnsReplies, reply});
        }
    }
    for (const char* state : {"new", "established"}) {
        Packet out;
        out.in = phone;
        out.source = phoneAddresses;
        out.state = state;
        out.destinationType = "unicast";
        for (const char* hook : {"ingress", "prerouting", "forward", "postrouting"}) {
            out.hook = hook;
            out.out = out.hook == "ingress" || out.hook == "prerouting" ? none : upstream;
            classes.push_back({PathObstacle::Traffic::forwarded, out});
        }
    }
    Packet reply;
    reply.in = upstream;
    reply.destination = phoneAddresses;
    reply.state = "established";
    reply.destinationType = "unicast";
    for (const char* hook : {"prerouting", "forward", "postrouting"}) {
        reply.hook = hook;
        reply.out = reply.hook == "prerouting" ? none : phone;
        classes.push_back({PathObstacle::Traffic::forwarded, reply});
    }
    return classes;
}

// What is not known of a packet at a hook that runs before connection
// tracking (at a lower priority than its -200), or before the packet reaches
// the IP layer: its state, and there, its address types.
Packet stateless(Packet packet, bool ingress) {
    packet.state.clear();
    if (ingress) {
        packet.destinationType.clear();
        packet.sourceType.clear();
    }
    return packet;
}

bool mayDrop(const FilterChain& chain) { return chain.type == "filter" || chain.type == "route" || chain.type == "nat"; }

// Whether a netdev chain (or an inet one at ingress) is on the phone's
// interface. Some versions of nft list no devices of a chain in JSON: a
// chain whose devices are not known may be on it.
Truth onThePhone(const FilterChain& chain, const std::string& phone) {
    if (chain.devices.empty()) return Truth::maybe;
    return std::find(chain.devices.begin(), chain.devices.end(), phone) != chain.devices.end() ? Truth::yes : Truth::no;
}

// Whether the base chain sees the phone's packets of `hook`: the IPv4 hooks
// of an ip or inet table's chain of a type that can drop, and the ingress of
// the phone's interface.
bool judgedAt(const FilterTable& table, const FilterChain& chain, const std::string& hook, const std::string& phone) {
    if (isSessionTable(table) || !chain.hook || *chain.hook != hook || !mayDrop(chain)) return false;
    if (hook == "ingress") return (table.family == "netdev" || table.family == "inet") && onThePhone(chain, phone) != Truth::no;
    return table.family == "ip" || table.family == "inet";
}

// A base chain on a hook the phone's packets cross that the traffic classes
// do not model: the phone's interface's egress, and every chain of the arp
// family (the phone's address resolution).
bool unmodelled(const FilterTable& table, const FilterChain& chain, const std::string& phone) {
    if (isSessionTable(table) || !chain.hook) return false;
    if (table.family == "arp") return true;
    if (table.family == "netdev" || table.family == "inet") return *chain.hook == "egress" && onThePhone(chain, phone) != Truth::no;
    if (table.family != "ip") return false;
    static constexpr std::string_view known[] = {"prerouting", "input", "forward", "output", "postrouting"};
    return std::find(std::begin(known), std::end(known), *chain.hook) == std::end(known);
}

// What the judge answers for a chain whose rules take more than the bound to follow.
std::string unjudgedCause() {
    return "which cannot be judged: its rules take more than " + std::to_string(maximumRuleVisits) + " steps to follow";
}

// The first way each of the table's base chains drops one of the classes;
// `visits` counts the rules the judge followed.
std::vector<PathObstacle> tableObstacles(const FilterTable& table, const std::vector<TrafficClass>& classes, const PhoneInterfaces& interfaces,
                                         const std::vector<FilterRule>* dockerUserPrefix, std::size_t& visits) {
    std::vector<PathObstacle> found;
    const auto judge = [&](const FilterChain& chain, const Packet& packet, PathObstacle::Traffic traffic,
                           const std::string& unmodelledHook) -> bool {
        ChainRun run(table, packet, dockerUserPrefix);
        const ChainOutcome outcome = run.run(chain, true, 0);
        visits += run.visits();
        std::optional<Drop> drop = outcome.drop;
        if (run.exhausted()) drop = Drop{chain.name, unjudgedCause(), false};
        if (!drop && outcome.mayReturn && chain.policy == "drop") drop = Drop{chain.name, "its policy drop", outcome.surelyReturns};
        if (!drop) return false;
        std::string cause = drop->cause;
        if (!unmodelledHook.empty()) cause += ", on the " + unmodelledHook + " hook, whose traffic cannot be judged";
        // A chain that may not be on the phone's interface may not see its traffic at all.
        const bool certain = drop->certain && unmodelledHook.empty() && (!chain.hook || *chain.hook != "ingress" ||
                                                                         onThePhone(chain, interfaces.phone) == Truth::yes);
        found.push_back({traffic, table.shown(), drop->chain == chain.name ? chain.name : chain.name + " (in " + drop->chain + ")",
                         std::move(cause), serviceOf(table), certain});
        return true;
    };
    for (const FilterChain& chain : table.chains) {
        if (unmodelled(table, chain, interfaces.phone)) {
            // Anything may come there: what it may drop may be the phone's.
            Packet any;
            any.hook = *chain.hook;
            any.state.clear();
            any.destinationType.clear();
            any.sourceType.clear();
            judge(chain, any, PathObstacle::Traffic::any, table.family + " " + *chain.hook);
            continue;
        }
        std::vector<PathObstacle::Traffic> judged;
        for (const TrafficClass& traffic : classes) {
            if (!judgedAt(table, chain, traffic.packet.hook, interfaces.phone)) continue;
            if (std::find(judged.begin(), judged.end(), traffic.traffic) != judged.end()) continue;
            const bool ingress = traffic.packet.hook == "ingress";
            const bool beforeTracking = ingress || (chain.priority && *chain.priority < -200);
            if (judge(chain, beforeTracking ? stateless(traffic.packet, ingress) : traffic.packet, traffic.traffic, {}))
                judged.push_back(traffic.traffic);
        }
    }
    return found;
}

FilterRule passageRule(bool outward, const std::string& phone) {
    FilterRule rule;
    Match interface;
    interface.key = outward ? MatchKey::inInterface : MatchKey::outInterface;
    interface.words = {phone};
    Match address;
    address.key = outward ? MatchKey::sourceAddress : MatchKey::destinationAddress;
    address.ranges = {subnet};
    rule.matches = {interface, address};
    rule.verdict = {Action::accept, {}};
    rule.shown = "the session's passage";
    return rule;
}

std::string lowercaseAction(const Verdict& verdict) {
    std::string kind = verdict.target;
    for (char& c : kind) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return kind;
}

bool namesThePhone(const FilterRule& rule, const std::string& phone) {
    for (const Match& match : rule.matches) {
        if (match.negated) continue;
        if ((match.key == MatchKey::inInterface || match.key == MatchKey::outInterface) &&
            std::any_of(match.words.begin(), match.words.end(), [&](const std::string& p) { return patternMatches(p, phone); }))
            return true;
        if ((match.key == MatchKey::sourceAddress || match.key == MatchKey::destinationAddress) &&
            std::any_of(match.ranges.begin(), match.ranges.end(), [](const Interval& r) { return overlaps(r, subnet); }))
            return true;
    }
    return false;
}

Packet natPacket(const std::optional<std::string>& phoneInterface) {
    Packet packet;
    packet.hook = "postrouting";
    packet.in = phoneInterface ? InterfaceName{InterfaceName::Kind::named, *phoneInterface} : InterfaceName{InterfaceName::Kind::phoneLike, {}};
    packet.source = phoneAddresses;
    packet.destinationType = "unicast";
    return packet;
}

bool isSourceNat(const FilterRule& rule) {
    if (rule.verdict.action != Action::nat) return false;
    const std::string kind = lowercaseAction(rule.verdict);
    return kind == "masquerade" || kind == "snat" || kind == "netmap";
}

}  // namespace

PhonePathJudgement judgePhonePath(const FilterRuleset& ruleset, const PhoneInterfaces& interfaces) {
    PhonePathJudgement judgement;
    std::size_t& visits = judgement.ruleVisits;
    const std::vector<TrafficClass> classes = trafficClasses(interfaces);
    const std::vector<FilterRule> passage = {passageRule(true, interfaces.phone), passageRule(false, interfaces.phone)};
    const auto forwarded = [](const std::vector<PathObstacle>& found) {
        return std::any_of(found.begin(), found.end(), [](const PathObstacle& o) { return o.traffic == PathObstacle::Traffic::forwarded; });
    };
    for (const FilterTable& table : ruleset.tables) {
        std::vector<PathObstacle> found = tableObstacles(table, classes, interfaces, nullptr, visits);
        // Docker's own place for its users' rules, where the table has one
        // that its forward chain reaches before it drops.
        if (forwarded(found) && table.family == "ip" && table.name == "filter" && table.chain("DOCKER-USER") != nullptr) {
            std::vector<PathObstacle> passing = tableObstacles(table, classes, interfaces, &passage, visits);
            if (!forwarded(passing)) {
                judgement.passages.push_back({table.backend, table.name});
                found = std::move(passing);
            }
        }
        judgement.obstacles.insert(judgement.obstacles.end(), found.begin(), found.end());
    }
    return judgement;
}

std::string obstacleSentence(const PathObstacle& obstacle, const PhoneInterfaces& interfaces) {
    const std::string& phone = interfaces.phone;
    const std::string upstream = interfaces.upstream.empty() ? std::string("the upstream interface") : interfaces.upstream;
    using Traffic = PathObstacle::Traffic;
    const bool dns = obstacle.traffic == Traffic::dnsQueries;
    std::string sentence = "The host firewall";
    if (!obstacle.service.empty()) sentence += " (" + obstacle.service + ")";
    sentence += obstacle.certain ? " drops" : " may drop";
    switch (obstacle.traffic) {
        case Traffic::dnsQueries: sentence += " the phone's DNS queries to 192.168.2.1 on " + phone; break;
        case Traffic::dnsReplies: sentence += " the DNS gate's replies to the phone on " + phone; break;
        case Traffic::forwarded: sentence += " the phone's traffic forwarded between " + phone + " and " + upstream; break;
        case Traffic::any: sentence += " the phone's traffic on " + phone; break;
    }
    sentence += ": " + obstacle.table + ", chain " + obstacle.chain + ", " + obstacle.cause + ". ";
    if (obstacle.traffic == Traffic::any) {
        sentence += "Let the phone's traffic on " + phone + " through there.";
    } else if (obstacle.traffic == Traffic::dnsReplies) {
        sentence += obstacle.service == "ufw" ? "Allow it: ufw allow out on " + phone + " from 192.168.2.1 port 53 to 192.168.2.0/24."
                                              : "Allow UDP and TCP from 192.168.2.1 port 53 out on " + phone + " to 192.168.2.0/24 there.";
    } else if (obstacle.service == "firewalld") {
        sentence += "Put " + phone + " into a zone that lets it through, for this runtime only: firewall-cmd --zone=trusted --change-interface=" + phone + ".";
    } else if (obstacle.service == "ufw") {
        sentence += dns ? "Allow it: ufw allow in on " + phone + " from 192.168.2.0/24 to 192.168.2.1 port 53."
                        : "Allow it: ufw route allow in on " + phone + " out on " + upstream + " from 192.168.2.0/24.";
    } else if (obstacle.service == "Docker") {
        sentence += "Allow it in DOCKER-USER: iptables -I DOCKER-USER -i " + phone + " -j ACCEPT and iptables -I DOCKER-USER -o " + phone + " -j ACCEPT.";
    } else {
        sentence += dns ? "Allow UDP and TCP port 53 from 192.168.2.0/24 on " + phone + " to 192.168.2.1 there."
                        : "Allow forwarding from " + phone + " (192.168.2.0/24) to " + upstream + " and its replies back there.";
    }
    return sentence;
}

std::string sessionPassageComment(const std::string& sessionID) { return std::string(passageComment) + " " + sessionID; }

std::vector<std::vector<std::string>> dockerPassageRules(const std::string& phoneInterface, const std::string& comment) {
    return {{"-i", phoneInterface, "-s", "192.168.2.0/24", "-m", "comment", "--comment", comment, "-j", "ACCEPT"},
            {"-o", phoneInterface, "-d", "192.168.2.0/24", "-m", "comment", "--comment", comment, "-j", "ACCEPT"}};
}

std::vector<std::string> natOfTheSessionSubnet(const FilterRuleset& ruleset, const std::optional<std::string>& phoneInterface) {
    const Packet packet = natPacket(phoneInterface);
    std::vector<std::string> rules;
    for (const FilterTable& table : ruleset.tables) {
        if (isSessionTable(table)) continue;
        for (const FilterChain& chain : table.chains)
            for (const FilterRule& rule : chain.rules)
                if (isSourceNat(rule) && ruleTruth(rule, packet) != Truth::no)
                    rules.push_back(table.shown() + ", chain " + chain.name + ", " + rule.shown + ": " + lowercaseAction(rule.verdict));
    }
    return rules;
}

namespace {

// One rule of firewalld's binding of `phone` to a zone, as firewalld writes
// it: the interface alone matched, and a goto or jump to the zone's chain in
// a dispatch chain ("filter_INPUT_ZONES"), or the zone's accept of what it
// forwards into the interface ("filter_FWD_public_allow").
bool isZoneBinding(const FilterTable& table, const FilterChain& chain, const FilterRule& rule, const std::string& phone) {
    if (serviceOf(table) != "firewalld" || rule.matches.size() != 1 || rule.opaqueExtension) return false;
    const Match& match = rule.matches.front();
    if (match.negated || (match.key != MatchKey::inInterface && match.key != MatchKey::outInterface) ||
        match.words != std::vector<std::string>{phone})
        return false;
    const Action action = rule.verdict.action;
    if (chain.name.ends_with("_ZONES")) return action == Action::goTo || action == Action::jump;
    return chain.name.starts_with("filter_FWD_") && chain.name.ends_with("_allow") && match.key == MatchKey::outInterface &&
           action == Action::accept;
}

}  // namespace

std::vector<std::string> phonePathItems(const FilterRuleset& ruleset, const std::string& phoneInterface) {
    const Packet nat = natPacket(phoneInterface);
    std::vector<std::string> items;
    for (const FilterTable& table : ruleset.tables) {
        if (isSessionTable(table)) continue;
        const std::string where = table.shown();
        for (const std::string& device : table.flowtableDevices)
            if (device == phoneInterface) items.push_back(where + ", a flowtable on " + device);
        for (const NamedSet& set : table.sets) {
            if (!set.readable) {
                items.push_back(where + ", set " + set.name + " of elements that cannot be judged");
                continue;
            }
            std::vector<std::string> named;
            for (const Interval& range : set.ranges)
                if (set.addresses && overlaps(range, subnet)) named.push_back(IPv4NetworkChecks::dottedQuadText(range.first) + "-" + IPv4NetworkChecks::dottedQuadText(range.second));
            for (const std::string& word : set.words)
                if (patternMatches(word, phoneInterface)) named.push_back(word);
            if (named.empty()) continue;
            std::string item = where + ", set " + set.name + " holding";
            for (const std::string& element : named) item += " " + element;
            items.push_back(std::move(item));
        }
        for (const FilterChain& chain : table.chains) {
            for (const std::string& device : chain.devices)
                if (device == phoneInterface) items.push_back(where + ", chain " + chain.name + " on " + device);
            for (const FilterRule& rule : chain.rules) {
                const bool translates = isSourceNat(rule) && ruleTruth(rule, nat) != Truth::no;
                if (!translates && isZoneBinding(table, chain, rule, phoneInterface))
                    items.push_back(std::string(zoneBindingPrefix) + where + ", chain " + chain.name + ": " + rule.identity);
                else if (translates || rule.opaqueExtension || namesThePhone(rule, phoneInterface))
                    items.push_back(where + ", chain " + chain.name + ": " + rule.identity);
            }
        }
    }
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
}

}  // namespace vesk::linux_runtime
