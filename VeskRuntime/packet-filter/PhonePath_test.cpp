// What another program's rules do to the phone's path, judged from the
// rules as iptables-save and nft list them: the firewalls of a Debian
// workstation (ufw's defaults, Docker's, a ban list), a drop that cannot
// meet the phone's traffic, a rule that cannot be judged, the NAT that
// counts as sharing, and what of the ruleset the teardown is held to.

#include "VeskRuntime/packet-filter/PhonePath.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vesk::linux_runtime {
namespace {

// VESK_SOURCE_DIR must be set in the environment: getenv gives null otherwise, and a std::string
// may not be built from null. A file that cannot be opened gives an empty string and no error
// here; a caller that then looks for a line to insert before finds nothing, and insert throws
// std::out_of_range.
std::string firewallFixture(const std::string& name) {
    std::ifstream file(std::string(std::getenv("VESK_SOURCE_DIR")) + "/VeskRuntime/packet-filter/testing/firewalls/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A ruleset of iptables-save listings, each of one backend.
FilterRuleset iptables(const std::string& listing, FilterBackend backend = FilterBackend::iptablesLegacy) {
    auto tables = readIptablesSave(listing, backend);
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a function
    // that returns one. A listing that is refused thus fails the test but still yields an empty
    // ruleset, for which a later comparison may fail as well; the reader's message here tells the
    // cause.
    EXPECT_TRUE(tables.ok()) << tables.error();
    FilterRuleset ruleset;
    if (tables) ruleset.tables = std::move(tables).value();
    return ruleset;
}

// A filter table of the given chains' rules, with the policies given.
std::string filterTable(const std::string& input, const std::string& forward, const std::string& rules) {
    // COMMIT follows `rules` directly, so each rule must end with its own newline; an empty string
    // is a table with policies alone. The chain `other` has "-" for a policy, as a user chain
    // does: rules reach it by a jump or a goto.
    return "*filter\n:INPUT " + input + " [0:0]\n:FORWARD " + forward + " [0:0]\n:OUTPUT ACCEPT [0:0]\n:other - [0:0]\n" + rules + "COMMIT\n";
}

// ufw's rules with what a line of `extra` adds to its chains.
std::string ufwWith(const std::string& extra) {
    std::string rules = firewallFixture("ufw.rules");
    // Before the last COMMIT, so the lines land in the fixture's last table and behind the rules
    // its chains already hold: an added accept is met after them. `extra` may declare chains too,
    // and each of its lines must end with a newline.
    rules.insert(rules.rfind("COMMIT"), extra);
    return rules;
}

// The sentences expected below are written out with these two names, and the listings use them to
// meet the phone's traffic (en5) or its way upstream (en0); a change here has to be made there
// too.
const PhoneInterfaces phone{"en5", "en0"};

// Keeps the order in which the judge gives the obstacles, so the tests hold that order as well as
// the wording. Passages are not shown: a listing whose drop is only let through by DOCKER-USER
// gives an empty list here, the same as one that drops nothing.
std::vector<std::string> sentences(const FilterRuleset& ruleset) {
    std::vector<std::string> out;
    for (const PathObstacle& obstacle : judgePhonePath(ruleset, phone).obstacles) out.push_back(obstacleSentence(obstacle, phone));
    return out;
}

// Each listing is read, judged and turned into sentences, then compared whole, so that the
// traffic, the place, the cause, the certainty and the advice are all held at once.
TEST(PhonePath, WhatDropsThePhonesTrafficAndWhatToAllow) {
    // "Drops" is the wording for a certain obstacle, "may drop" in the next text for one that is
    // not. Both end with a ufw command because the table is known as ufw's; the firewalls without
    // a known service below get a plain description of what to allow.
    const std::string ufwInput =
        "The host firewall (ufw) drops the phone's DNS queries to 192.168.2.1 on en5: iptables-legacy table filter, chain INPUT, its "
        "policy drop. Allow it: ufw allow in on en5 from 192.168.2.0/24 to 192.168.2.1 port 53.";
    const std::string ufwForward =
        "The host firewall (ufw) may drop the phone's traffic forwarded between en5 and en0: iptables-legacy table filter, chain "
        "FORWARD, its policy drop. Allow it: ufw route allow in on en5 out on en0 from 192.168.2.0/24.";
    struct Case {
        const char* name;
        std::string listing;
        std::vector<std::string> blocked;
    };
    // With UDP DNS alone allowed, the TCP queries still meet ufw's drop, so the input sentence
    // stays. Among the drops that cannot meet the phone, order matters: the last DROP matches
    // everything, and is harmless only because the accept for en5 stands before it. A drop of port
    // 25 takes part of the forwarded traffic, hence "may"; an accept by a set that cannot be
    // judged leaves the policy drop possible, hence "may" again. A reject of UDP alone is already
    // certain for the queries.
    const Case cases[] = {
        {"ufw's defaults: deny incoming, deny routed", firewallFixture("ufw.rules"), {ufwInput, ufwForward}},
        {"ufw with the phone allowed", ufwWith(firewallFixture("ufw-allow-phone.rules")), {}},
        {"ufw with only UDP DNS allowed (TCP answers too)",
         ufwWith("-A ufw-user-input -i en5 -p udp -m udp --dport 53 -j ACCEPT\n-A ufw-user-forward -i en5 -o en0 -j ACCEPT\n"), {ufwInput}},
        {"nothing but accepting policies", filterTable("ACCEPT", "ACCEPT", ""), {}},
        {"drops that cannot meet the phone's traffic",
         filterTable("ACCEPT", "ACCEPT",
                     "-A INPUT -s 10.0.0.0/8 -j DROP\n-A INPUT -p tcp -m tcp --dport 22 -j DROP\n-A FORWARD -i docker0 -j DROP\n"
                     "-A FORWARD -o virbr0 -j REJECT\n-A FORWARD -m conntrack --ctstate INVALID -j DROP\n-A INPUT -i en5 -j ACCEPT\n"
                     "-A INPUT -j DROP\n"),
         {}},
        {"a drop for some of the forwarded traffic",
         filterTable("ACCEPT", "ACCEPT", "-A FORWARD -p tcp -m tcp --dport 25 -j DROP\n"),
         {"The host firewall may drop the phone's traffic forwarded between en5 and en0: iptables-legacy table filter, chain FORWARD, "
          "-A FORWARD -p tcp -m tcp --dport 25 -j DROP drops it. Allow forwarding from en5 (192.168.2.0/24) to en0 and its replies "
          "back there."}},
        {"a rule that cannot be judged before the policy",
         filterTable("ACCEPT", "DROP", "-A FORWARD -m set --match-set trusted src -j ACCEPT\n"),
         {"The host firewall may drop the phone's traffic forwarded between en5 and en0: iptables-legacy table filter, chain FORWARD, "
          "its policy drop. Allow forwarding from en5 (192.168.2.0/24) to en0 and its replies back there."}},
        {"a jump to a chain that is not there", filterTable("ACCEPT", "ACCEPT", "-A FORWARD -j missing\n"),
         {"The host firewall may drop the phone's traffic forwarded between en5 and en0: iptables-legacy table filter, chain FORWARD, "
          "-A FORWARD -j missing leads where the rules cannot be followed. Allow forwarding from en5 (192.168.2.0/24) to en0 and its "
          "replies back there."}},
        {"a loop of jumps", filterTable("ACCEPT", "ACCEPT", "-A FORWARD -j other\n-A other -i en5 -j other\n"),
         {"The host firewall may drop the phone's traffic forwarded between en5 and en0: iptables-legacy table filter, chain FORWARD "
          "(in other), -A other -i en5 -j other leads where the rules cannot be followed. Allow forwarding from en5 (192.168.2.0/24) "
          "to en0 and its replies back there."}},
        {"a reject of the phone's interface in a user chain, reached by goto",
         filterTable("ACCEPT", "ACCEPT", "-A INPUT -g other\n-A other -i en5 -p udp -j REJECT --reject-with icmp-port-unreachable\n"),
         {"The host firewall drops the phone's DNS queries to 192.168.2.1 on en5: iptables-legacy table filter, chain INPUT (in other), "
          "-A other -i en5 -p udp -j REJECT --reject-with icmp-port-unreachable rejects it. Allow UDP and TCP port 53 from "
          "192.168.2.0/24 on en5 to 192.168.2.1 there."}},
    };
    // EXPECT lets the remaining cases run after one fails, and the name tells which it was. The
    // listings are read with the default backend, which is why the texts say "iptables-legacy".
    for (const Case& c : cases) EXPECT_EQ(sentences(iptables(c.listing)), c.blocked) << c.name;
}

// An nft listing of one table with one base chain, whose rules are the
// given expression lists (JSON), and the chains `others` without rules.
FilterRuleset nftChain(const std::string& family, const std::string& chain, const std::string& hookFields, const std::vector<std::string>& rules,
                       const std::vector<std::string>& others = {}) {
    // `hookFields` goes in as bare JSON members, without braces or a comma at its end. The table
    // is named "t" for whichever family is given, as the expected sentences have it.
    std::string json = R"({"nftables": [{"table": {"family": ")" + family + R"(", "name": "t"}}, {"chain": {"family": ")" + family +
                       R"(", "table": "t", "name": ")" + chain + R"(", )" + hookFields + "}}";
    // Declared before any rule is written: the reader refuses a rule whose table and chain the
    // listing has not given (TheListingsReaders).
    for (const std::string& other : others)
        json += R"(, {"chain": {"family": ")" + family + R"(", "table": "t", "name": ")" + other + R"("}})";
    // Handles count up from 10 in the order of `rules`, so "rule handle 10" in an expected
    // sentence is the first rule given.
    int handle = 10;
    for (const std::string& rule : rules) {
        // A rule may name its chain before a '|': "c1|[...]" puts the list [...] into chain c1,
        // while a rule without one goes to the base chain. The first '|' is taken as the divider
        // wherever it stands, so an expression list that contains one needs the prefix.
        const std::size_t split = rule.find('|');
        const std::string where = split == std::string::npos ? chain : rule.substr(0, split);
        const std::string expressions = split == std::string::npos ? rule : rule.substr(split + 1);
        json += R"(, {"rule": {"family": ")" + family + R"(", "table": "t", "chain": ")" + where + R"(", "handle": )" +
                std::to_string(handle++) + R"(, "expr": )" + expressions + "}}";
    }
    auto ruleset = readNftablesJSON(json + "]}");
    EXPECT_TRUE(ruleset.ok()) << ruleset.error() << json;
    return ruleset ? std::move(ruleset).value() : FilterRuleset{};
}

// The fields for nftChain's `hookFields`. `more` is appended as it is and so must begin with a
// comma: hook("ingress", 0, "drop", R"(, "dev": "en5")") ends in "policy": "drop", "dev": "en5".
// The type is fixed to filter; a route chain has to write its fields itself.
std::string hook(const std::string& name, int priority, const std::string& policy = "accept", const std::string& more = "") {
    return R"("type": "filter", "hook": ")" + name + R"(", "prio": )" + std::to_string(priority) + R"(, "policy": ")" + policy + "\"" + more;
}

// One match object, not a whole rule: it has to be put between the brackets of an expression list,
// with the verdict after it.
const std::string fromThePhone = R"({"match": {"op": "==", "left": {"meta": {"key": "iifname"}}, "right": "en5"}})";
const std::string toThePhone = R"({"match": {"op": "==", "left": {"meta": {"key": "oifname"}}, "right": "en5"}})";
// The nft form of iptables' --ctstate INVALID. What it says of the phone's traffic depends on the
// chain's priority, since connection tracking runs at -200: a chain at -300 comes before it, one
// at -150 after it.
const std::string invalid = R"({"match": {"op": "in", "left": {"ct": {"key": "state"}}, "right": "invalid"}})";

// Each hook the phone's traffic crosses, each listing's way of dropping it there.
TEST(PhonePath, EachHookThePhonesTrafficCrossesIsJudged) {
    const std::string queries = "the phone's DNS queries to 192.168.2.1 on en5: ";
    const std::string replies = "the DNS gate's replies to the phone on en5: ";
    const std::string forwarded = "the phone's traffic forwarded between en5 and en0: ";
    const std::string allowQueries = ". Allow UDP and TCP port 53 from 192.168.2.0/24 on en5 to 192.168.2.1 there.";
    const std::string allowReplies = ". Allow UDP and TCP from 192.168.2.1 port 53 out on en5 to 192.168.2.0/24 there.";
    const std::string allowForwarded = ". Allow forwarding from en5 (192.168.2.0/24) to en0 and its replies back there.";
    // A whole rule, unlike the matches it is made of: from en5, drop.
    const std::string drop = "[" + fromThePhone + R"(, {"drop": null}])";
    struct Case {
        const char* name;
        FilterRuleset ruleset;
        std::vector<std::string> blocked;
    };
    // The UDP drop at OUTPUT gives only "may drop" for the replies, as TCP answers still pass. An
    // ingress chain counts by its devices: en5 is certain, eth1 and eth2 are nothing to the phone,
    // and no devices listed means en5 may be among them. On the egress and arp hooks a drop is
    // reported as possible, but a chain there that drops nothing is no obstacle. The invalid state
    // is unknown at -300 and so may be the phone's; at -150 it is known not to be. LOG lets a
    // packet go on, whereas TEE is not a target the judge knows.
    const Case cases[] = {
        {"iptables raw PREROUTING", iptables("*raw\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n-A PREROUTING -i en5 -j DROP\nCOMMIT\n"),
         {"The host firewall drops " + queries + "iptables-legacy table raw, chain PREROUTING, -A PREROUTING -i en5 -j DROP drops it" + allowQueries,
          "The host firewall drops " + forwarded + "iptables-legacy table raw, chain PREROUTING, -A PREROUTING -i en5 -j DROP drops it" +
              allowForwarded}},
        {"iptables mangle PREROUTING, for the upstream's replies",
         iptables("*mangle\n:PREROUTING ACCEPT [0:0]\n-A PREROUTING -i en0 -d 192.168.2.0/24 -j DROP\nCOMMIT\n"),
         {"The host firewall drops " + forwarded + "iptables-legacy table mangle, chain PREROUTING, -A PREROUTING -i en0 -d 192.168.2.0/24 -j DROP drops it" +
          allowForwarded}},
        {"nft filter at prerouting", nftChain("inet", "pre", hook("prerouting", -150), {drop}),
         {"The host firewall drops " + queries + "nftables table inet t, chain pre, rule handle 10 drops it" + allowQueries,
          "The host firewall drops " + forwarded + "nftables table inet t, chain pre, rule handle 10 drops it" + allowForwarded}},
        {"iptables OUTPUT: the gate's replies",
         iptables("*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n-A OUTPUT -o en5 -p udp --sport 53 -j DROP\nCOMMIT\n"),
         {"The host firewall may drop " + replies + "iptables-legacy table filter, chain OUTPUT, -A OUTPUT -o en5 -p udp --sport 53 -j DROP drops it" +
          allowReplies}},
        {"nft route chain at output", nftChain("ip", "out", R"("type": "route", "hook": "output", "prio": -150, "policy": "accept")",
                                               {"[" + toThePhone + R"(, {"reject": null}])"}),
         {"The host firewall drops " + replies + "nftables table ip t, chain out, rule handle 10 rejects it" + allowReplies}},
        {"iptables mangle POSTROUTING", iptables("*mangle\n:POSTROUTING ACCEPT [0:0]\n-A POSTROUTING -o en5 -j DROP\nCOMMIT\n"),
         {"The host firewall drops " + replies + "iptables-legacy table mangle, chain POSTROUTING, -A POSTROUTING -o en5 -j DROP drops it" + allowReplies,
          "The host firewall drops " + forwarded + "iptables-legacy table mangle, chain POSTROUTING, -A POSTROUTING -o en5 -j DROP drops it" +
              allowForwarded}},
        {"the phone interface's ingress", nftChain("netdev", "in", hook("ingress", 0, "drop", R"(, "dev": "en5")"), {}),
         {"The host firewall drops " + queries + "nftables table netdev t, chain in, its policy drop" + allowQueries,
          "The host firewall drops " + forwarded + "nftables table netdev t, chain in, its policy drop" + allowForwarded}},
        {"another interface's ingress", nftChain("netdev", "in", hook("ingress", 0, "drop", R"(, "dev": ["eth1", "eth2"])"), {}), {}},
        {"an ingress whose devices nft does not list", nftChain("netdev", "in", hook("ingress", 0, "drop"), {}),
         {"The host firewall may drop " + queries + "nftables table netdev t, chain in, its policy drop" + allowQueries,
          "The host firewall may drop " + forwarded + "nftables table netdev t, chain in, its policy drop" + allowForwarded}},
        {"the phone interface's egress, not modelled", nftChain("netdev", "out", hook("egress", 0, "accept", R"(, "dev": "en5")"), {drop}),
         {"The host firewall may drop the phone's traffic on en5: nftables table netdev t, chain out, rule handle 10 drops it, on the "
          "netdev egress hook, whose traffic cannot be judged. Let the phone's traffic on en5 through there."}},
        {"an arp chain that drops, not modelled", nftChain("arp", "in", hook("input", 0, "drop"), {}),
         {"The host firewall may drop the phone's traffic on en5: nftables table arp t, chain in, its policy drop, on the arp input "
          "hook, whose traffic cannot be judged. Let the phone's traffic on en5 through there."}},
        {"an arp chain that drops nothing", nftChain("arp", "in", hook("input", 0), {R"([{"counter": null}])"}), {}},
        {"before connection tracking the state is not known",
         nftChain("ip", "raw", hook("prerouting", -300), {"[" + invalid + R"(, {"drop": null}])"}),
         {"The host firewall may drop " + queries + "nftables table ip t, chain raw, rule handle 10 drops it" + allowQueries,
          "The host firewall may drop " + forwarded + "nftables table ip t, chain raw, rule handle 10 drops it" + allowForwarded}},
        {"after it, it is", nftChain("ip", "mangle", hook("prerouting", -150), {"[" + invalid + R"(, {"drop": null}])"}), {}},
        {"a queue", nftChain("inet", "fwd", hook("forward", 0), {"[" + fromThePhone + R"(, {"queue": {"num": 3}}])"}),
         {"The host firewall may drop " + forwarded + "nftables table inet t, chain fwd, rule handle 10 hands it to a queue, which cannot "
          "be judged" + allowForwarded}},
        {"a target not known", nftChain("ip", "FORWARD", hook("forward", 0), {R"([{"xt": {"type": "target", "name": "TEE"}}])"}),
         {"The host firewall may drop " + forwarded + "nftables table ip t, chain FORWARD, rule handle 10 hands it to TEE, which cannot "
          "be judged" + allowForwarded}},
        {"a target that lets it go on", nftChain("ip", "FORWARD", hook("forward", 0), {R"([{"xt": {"type": "target", "name": "LOG"}}])"}), {}},
    };
    // The rulesets are built while the table of cases is, so a listing the reader refuses is
    // reported before this loop starts, with its JSON.
    for (const Case& c : cases) EXPECT_EQ(sentences(c.ruleset), c.blocked) << c.name;
}

// Another program's chains that jump to each other: a tree of `depth`
// chains under a forward chain, each with `width` jumps to the next.
FilterRuleset jumpTree(int depth, int width) {
    // Depth 2 and width 3 give three jumps from fchain to c1, three from c1 to c2, and one counter
    // in c2: 2 * 3 + 1 = 7 rules. `depth` must be at least 1, since the last chain is taken from
    // the list.
    std::vector<std::string> chains, rules;
    for (int level = 1; level <= depth; ++level) chains.push_back("c" + std::to_string(level));
    // Level 0 is the base chain and jumps to chains[0], which is c1; a deeper level jumps from
    // chains[level - 1] to chains[level]. Every jump of a level has the same target, so the ways
    // to the bottom multiply by `width` at each level while the rules only add up.
    for (int level = 0; level < depth; ++level)
        for (int i = 0; i < width; ++i)
            rules.push_back((level == 0 ? std::string("fchain") : chains[level - 1]) + R"(|[{"jump": {"target": ")" + chains[level] + R"("}}])");
    // The bottom chain decides nothing, so the packet returns through every jump and ends at the
    // accepting policy: the judge cannot stop early at a verdict and has to follow the whole tree.
    rules.push_back(chains.back() + R"(|[{"counter": null}])");
    return nftChain("inet", "fchain", hook("forward", 10), rules, chains);
}

// Each chain is judged once for each way it is reached, so a tree the
// kernel loads at once is judged at once; where that is still more than the
// judge follows, it cannot be judged, and says where.
TEST(PhonePath, AChainTreeIsJudgedOnceAPlaceAndPastTheBoundItCannotBeJudged) {
    struct Tree {
        int depth, width;
    };
    // Followed way by way, 12 deep and 4 wide would be 4^12, about 16.8 million ways to the
    // bottom, and 15 deep and 8 wide 8^15, about 35 million million. Judged once a place they are
    // 49 and 121 rules.
    for (const Tree tree : {Tree{12, 4}, Tree{15, 8}}) {
        SCOPED_TRACE(std::to_string(tree.depth) + " deep, " + std::to_string(tree.width) + " wide");
        const FilterRuleset ruleset = jumpTree(tree.depth, tree.width);
        // `width` jumps in each of `depth` chains (the base chain among them), and the one counter
        // at the bottom.
        const std::size_t rules = static_cast<std::size_t>(tree.depth * tree.width + 1);
        const auto started = std::chrono::steady_clock::now();
        const PhonePathJudgement judgement = judgePhonePath(ruleset, phone);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(judgement.obstacles.empty()) << (judgement.obstacles.empty() ? "" : obstacleSentence(judgement.obstacles[0], phone));
        // Each rule once for each of the forward hook's three traffic classes.
        EXPECT_EQ(judgement.ruleVisits, 3 * rules);
        // A wide limit, there to catch a walk that grows with the ways through the tree; the count
        // of visits is the exact check.
        EXPECT_LT(took, std::chrono::seconds(10));
    }
    // One chain of more rules than the bound, none of them the phone's.
    std::string many = "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n";
    // From 0 to 100000 inclusive is 100001 rules, one more than the bound. None matches the
    // phone's traffic, since it does not come in on docker0, so each must be stepped over before
    // the policy is reached. That policy accepts: the sentence expected comes from the bound
    // alone. It is a single sentence although the hook has three traffic classes.
    for (int i = 0; i <= 100000; ++i) many += "-A FORWARD -i docker0 -j ACCEPT\n";
    EXPECT_EQ(sentences(iptables(many + "COMMIT\n")),
              std::vector<std::string>{"The host firewall may drop the phone's traffic forwarded between en5 and en0: iptables-legacy table "
                                       "filter, chain FORWARD, which cannot be judged: its rules take more than 100000 steps to follow. "
                                       "Allow forwarding from en5 (192.168.2.0/24) to en0 and its replies back there."});
}

// Docker's forward drop: the session's two rules at the top of DOCKER-USER,
// where Docker lets its users' rules go, let the phone's traffic through;
// ufw's input drop beside it is still ufw's.
TEST(PhonePath, DockersForwardDropPassesThroughDockerUser) {
    // The same listing under both backends, since the passage has to say which one its table
    // belongs to; the table is given by its iptables name in both.
    for (FilterBackend backend : {FilterBackend::iptablesLegacy, FilterBackend::nftables}) {
        const PhonePathJudgement docker = judgePhonePath(iptables(firewallFixture("docker.rules"), backend), phone);
        EXPECT_TRUE(docker.obstacles.empty());
        // ASSERT here, since the lines below read the first passage and there must be one.
        ASSERT_EQ(docker.passages.size(), 1u);
        EXPECT_EQ(docker.passages[0].backend, backend);
        EXPECT_EQ(docker.passages[0].table, "filter");
    }
    // With the session's rules in place, there is nothing left to pass.
    std::string passed = firewallFixture("docker.rules");
    // In front of DOCKER-USER's own RETURN, behind which no rule of the chain would be reached.
    // Two rules are needed, one for each direction: what comes from the phone's subnet in on en5,
    // and the replies that go back to it out on en5.
    passed.insert(passed.find("-A DOCKER-USER -j RETURN"),
                  "-A DOCKER-USER -s 192.168.2.0/24 -i en5 -m comment --comment vesk-session -j ACCEPT\n"
                  "-A DOCKER-USER -d 192.168.2.0/24 -o en5 -m comment --comment vesk-session -j ACCEPT\n");
    const PhonePathJudgement open = judgePhonePath(iptables(passed), phone);
    EXPECT_TRUE(open.obstacles.empty());
    EXPECT_TRUE(open.passages.empty());

    // Docker and ufw in one table: the forward chain still passes through
    // DOCKER-USER first, the input drop is ufw's to allow.
    std::string both = ufwWith(
        ":DOCKER-USER - [0:0]\n-A DOCKER-USER -j RETURN\n");
    // In front of ufw's first forward rule, so the packet meets DOCKER-USER before ufw can drop
    // it. The jump stands earlier in the text than the line that declares the chain, which ufwWith
    // puts at the end of the table; a target is therefore found by its name, wherever the listing
    // declares it.
    both.insert(both.find("-A FORWARD -j ufw-before-logging-forward"), "-A FORWARD -j DOCKER-USER\n");
    const PhonePathJudgement mixed = judgePhonePath(iptables(both), phone);
    ASSERT_EQ(mixed.passages.size(), 1u);
    // The forward drop has become the passage, so of the two obstacles ufw's defaults give, the
    // one for the queries is left: DOCKER-USER is on the forward path and does nothing for input.
    ASSERT_EQ(mixed.obstacles.size(), 1u);
    EXPECT_EQ(mixed.obstacles[0].traffic, PathObstacle::Traffic::dnsQueries);
    EXPECT_EQ(mixed.obstacles[0].service, "ufw");
    // A forward chain that drops the phone's traffic before DOCKER-USER has no way through it.
    std::string refusing = firewallFixture("docker.rules");
    // This drop is met before the jump, so an accept in DOCKER-USER would come too late. The judge
    // must then offer no passage and report the drop itself.
    refusing.insert(refusing.find("-A FORWARD -j DOCKER-USER"), "-A FORWARD -i en5 -j DROP\n");
    const PhonePathJudgement refused = judgePhonePath(iptables(refusing), phone);
    EXPECT_TRUE(refused.passages.empty());
    ASSERT_FALSE(refused.obstacles.empty());
    EXPECT_EQ(refused.obstacles[0].service, "Docker");
}

// A NAT rule is sharing only where it could translate 192.168.2.0/24.
TEST(PhonePath, NatCountsAsSharingOnlyWhereItCouldTranslateTheSessionsSubnet) {
    // One rule in a nat table whose policy accepts, so that what is counted can come from that
    // rule alone.
    const auto nat = [](const std::string& rule) {
        return iptables("*nat\n:POSTROUTING ACCEPT [0:0]\n" + rule + "\nCOMMIT\n");
    };
    struct Case {
        std::string rule;
        bool anyPhone;   // with no phone interface known yet
        bool onEn5;      // with the phone on en5
    };
    const Case cases[] = {
        {"-A POSTROUTING -o en0 -j MASQUERADE", true, true},
        {"-A POSTROUTING -j SNAT --to-source 10.77.0.1", true, true},
        {"-A POSTROUTING -s 192.168.0.0/16 -j MASQUERADE", true, true},
        {"-A POSTROUTING -s 192.168.2.128/25 -j MASQUERADE", true, true},
        {"-A POSTROUTING -m iprange --src-range 192.168.2.100-192.168.2.200 -j MASQUERADE", true, true},
        {"-A POSTROUTING ! -s 10.0.0.0/8 -j MASQUERADE", true, true},
        {"-A POSTROUTING -i en5 -j MASQUERADE", true, true},
        {"-A POSTROUTING -i en7 -j MASQUERADE", true, false},
        {"-A POSTROUTING -i docker0 -j MASQUERADE", false, false},
        {"-A POSTROUTING -s 172.17.0.0/16 ! -o docker0 -j MASQUERADE", false, false},
        {"-A POSTROUTING -s 192.168.122.0/24 ! -d 192.168.122.0/24 -j MASQUERADE", false, false},
        {"-A POSTROUTING -s 192.168.2.0/24 -j DNAT --to-destination 10.0.0.1", false, false},
        {"-A POSTROUTING -s 192.168.2.0/24 -j ACCEPT", false, false},
        {"-A POSTROUTING -m mark --mark 0x1 -j MASQUERADE", true, true},
    };
    for (const Case& c : cases) {
        // Each listing holds one rule, so the count is 1 where it is sharing and 0 where it is
        // not.
        EXPECT_EQ(natOfTheSessionSubnet(nat(c.rule), std::nullopt).size(), c.anyPhone ? 1u : 0u) << c.rule;
        EXPECT_EQ(natOfTheSessionSubnet(nat(c.rule), "en5").size(), c.onEn5 ? 1u : 0u) << c.rule;
    }
    // The whole text once, since the loop above looks only at the counts.
    EXPECT_EQ(natOfTheSessionSubnet(nat("-A POSTROUTING -o en0 -j MASQUERADE"), std::nullopt),
              std::vector<std::string>{"iptables-legacy table nat, chain POSTROUTING, -A POSTROUTING -o en0 -j MASQUERADE: masquerade"});
    // Docker's whole ruleset shares nothing of the phone's.
    EXPECT_TRUE(natOfTheSessionSubnet(iptables(firewallFixture("docker.rules")), std::nullopt).empty());
}

// What the teardown is held to: what names the phone's interface, the
// subnet or the gateway, and the NAT of the subnet; nothing of what other
// programs keep for themselves.
TEST(PhonePath, ThePathItemsAreWhatConcernsThePhone) {
    // An empty nat table goes with the filter table, so the items found can come only from the
    // rules given; the policies and the chains that are merely there must add none.
    const auto items = [](const std::string& rules) {
        return phonePathItems(iptables(filterTable("ACCEPT", "ACCEPT", rules) + "*nat\n:POSTROUTING ACCEPT [0:0]\nCOMMIT\n"), "en5");
    };
    EXPECT_TRUE(items("").empty());
    EXPECT_TRUE(phonePathItems(iptables(firewallFixture("docker.rules")), "en5").empty());
    EXPECT_TRUE(phonePathItems(iptables(firewallFixture("ufw.rules")), "en5").empty());
    // Another address, another interface, and a negation: "! -i en5" names the phone's interface
    // only to leave it out, and so is not an item.
    EXPECT_TRUE(items("-A INPUT -s 203.0.113.5/32 -j DROP\n-A FORWARD -i wg0 -j ACCEPT\n-A INPUT ! -i en5 -j ACCEPT\n").empty());
    for (const std::string& rule : {std::string("-A FORWARD -i en5 -j ACCEPT"), std::string("-A FORWARD -s 192.168.2.0/24 -j ACCEPT"),
                                    std::string("-A INPUT -d 192.168.2.1/32 -j ACCEPT"), std::string("-A FORWARD -i en+ -j ACCEPT"),
                                    std::string("-A FORWARD -d 192.168.0.0/16 -j other")}) {
        const std::vector<std::string> found = items(rule + "\n");
        ASSERT_EQ(found.size(), 1u) << rule;
        // The chain's name is cut from the rule: in "-A FORWARD -i en5 -j ACCEPT" it starts at 3
        // and the next space is at 10, so 10 - 3 = 7 characters, FORWARD.
        EXPECT_EQ(found[0], "iptables-legacy table filter, chain " + rule.substr(3, rule.find(' ', 3) - 3) + ": " + rule);
    }
    // The identity of a rule leaves out what changes as packets pass.
    const auto json = [](const std::string& counter) {
        // The listing is the same for both calls but for the counter's value, so a difference
        // between the items could come from nothing else.
        return R"({"nftables": [{"table": {"family": "ip", "name": "shadow"}},)"
               R"({"chain": {"family": "ip", "table": "shadow", "name": "post", "type": "nat", "hook": "postrouting", "policy": "accept"}},)"
               R"({"rule": {"family": "ip", "table": "shadow", "chain": "post", "handle": 3, "expr": [)"
               R"({"match": {"op": "==", "left": {"meta": {"key": "oifname"}}, "right": "en0"}}, {"counter": )" +
               counter + R"(}, {"masquerade": null}]}}]})";
    };
    auto quiet = readNftablesJSON(json(R"({"packets": 0, "bytes": 0})"));
    auto busy = readNftablesJSON(json(R"({"packets": 77, "bytes": 9000})"));
    // Both must have been read before they are dereferenced below.
    ASSERT_TRUE(quiet.ok() && busy.ok());
    EXPECT_EQ(phonePathItems(*quiet, "en5"), phonePathItems(*busy, "en5"));
    // The counter is gone altogether, not set to zero, and the handle is not in the text either,
    // so a rule loaded again under a new handle gives the same item. The keys come out sorted
    // (left, op, right), whatever their order in the listing.
    EXPECT_EQ(phonePathItems(*quiet, "en5"),
              std::vector<std::string>{R"(nftables table ip shadow, chain post: [{"match":{"left":{"meta":{"key":"oifname"}},"op":"==","right":"en0"}},{"masquerade":null}])"});
}

// What the judge relies on from both readers: names in one form, matches as ranges, and a listing
// that does not hold together refused instead of read in part.
TEST(PhonePath, TheListingsReaders) {
    // iptables-save: quoted words, negations before an option, masks, ranges of ports.
    auto tables = readIptablesSave(
        "# Generated by iptables-save\n*filter\n:INPUT DROP [0:0]\n:mine - [0:0]\n"
        "-A INPUT ! -i en0 -s 10.1.0.0/255.255.0.0 -p tcp -m multiport --dports 80,8000:8080 -m comment --comment \"a \\\"b\\\"\" -j mine\n"
        "COMMIT\n",
        FilterBackend::iptablesLegacy);
    ASSERT_TRUE(tables.ok()) << tables.error();
    ASSERT_EQ(tables->size(), 1u);
    const FilterChain* input = (*tables)[0].chain("INPUT");
    // The hook and the policy are in lower case, as nft writes them, though iptables-save has
    // INPUT and DROP; the judge can so treat both kinds of listing alike.
    ASSERT_TRUE(input && input->hook && *input->hook == "input");
    EXPECT_EQ(input->policy, "drop");
    ASSERT_EQ(input->rules.size(), 1u);
    const FilterRule& rule = input->rules[0];
    EXPECT_EQ(rule.comment, "a \"b\"");
    EXPECT_EQ(rule.verdict.action, Action::jump);
    EXPECT_EQ(rule.verdict.target, "mine");
    // The interface, the source, the protocol and the ports, in the order of the rule. The comment
    // is kept apart, and loading the multiport and comment modules adds no match of its own.
    ASSERT_EQ(rule.matches.size(), 4u);
    // The "!" stands before the option and belongs to the -i that follows it.
    EXPECT_TRUE(rule.matches[0].negated);
    EXPECT_EQ(rule.matches[1].ranges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x0A010000, 0x0A01FFFF}}));
    // A single port is a range that starts and ends at itself, so ports and addresses are compared
    // in the same way.
    EXPECT_EQ(rule.matches[3].ranges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{80, 80}, {8000, 8080}}));
    // No hook marks a chain that traffic reaches only through another chain's rule.
    EXPECT_FALSE((*tables)[0].chain("mine")->hook);

    // In turn: a rule before any table, a rule for a chain not declared, a chain without its
    // policy, and a quote that is not closed.
    for (const char* refused : {"-A INPUT -j ACCEPT\n", "*filter\n-A nowhere -j ACCEPT\n", "*filter\n:INPUT\n",
                                "*filter\n:INPUT ACCEPT [0:0]\n-A INPUT --comment \"open\n"})
        EXPECT_FALSE(readIptablesSave(refused, FilterBackend::iptablesLegacy).ok()) << refused;
    // In turn: nothing at all, an error message in place of JSON, JSON without the "nftables" key,
    // that key with something other than a list, and a rule whose table and chain were not listed.
    // An empty output is refused too, so it is not mistaken for a host without rules.
    for (const char* refused : {"", "Error: Could not process rule", R"({"other": []})", R"({"nftables": {}})",
                                R"({"nftables": [{"rule": {"family": "ip", "table": "t", "chain": "c", "expr": []}}]})"})
        EXPECT_FALSE(readNftablesJSON(refused).ok()) << refused;
}

}  // namespace
}  // namespace vesk::linux_runtime
