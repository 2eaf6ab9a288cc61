/*
 * Turns two kinds of firewall listing, nftables' JSON and the text of iptables-save, into one
 * model of tables, chains and rules, each rule holding a list of matches and a verdict. The JSON
 * reader makes two passes, first recording tables, chains and sets, then filling the chains with
 * rules; the text reader goes line by line and needs a chain declared before its rules. A test
 * that cannot be read is recorded as an unknown match instead of being left out, so a rule does
 * not look broader than it is. A listing whose structure does not hold together fails as a whole.
 * After both readers have run, takeIptablesRenderings replaces rules the JSON shows only by
 * extension name with their iptables reading.
 */
#include "VeskRuntime/packet-filter/PacketFilterRuleset.hpp"

#include <algorithm>
#include <map>

#include "VeskCore/contract/IPv4NetworkChecks.hpp"
#include "VeskCore/foundations/Json.hpp"

namespace vesk::linux_runtime {

namespace {

using Interval = std::pair<std::uint32_t, std::uint32_t>;

// A value that is absent or not a string reads as an empty string, so callers can chain it onto
// find() without checking, but cannot tell an absent member from an empty one.
std::string text(const json::Value* value) {
    const std::string* string = value ? value->asString() : nullptr;
    return string ? *string : std::string();
}

// Accepts either integer representation the JSON value may hold. A signed value comes back as it
// is, negative ones included, so callers check the range themselves; an unsigned one is taken up
// to 32 bits, which is sure to fit the signed result.
std::optional<std::int64_t> integer(const json::Value* value) {
    if (value == nullptr) return std::nullopt;
    if (const std::int64_t* i = value->asInteger()) return *i;
    if (const std::uint64_t* u = value->asUnsigned(); u && *u <= 0xffffffffu) return static_cast<std::int64_t>(*u);
    return std::nullopt;
}

// Digits only: a sign, a blank or an empty string gives nothing. Ten digits are enough for any
// 32-bit number, and the largest such text, 9999999999, still fits the 64-bit accumulator, so the
// range check can wait until after the loop.
std::optional<std::uint32_t> decimal(std::string_view digits, std::uint32_t maximum) {
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > maximum) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The IPv4 interval of "a.b.c.d" or "a.b.c.d/len".
std::optional<Interval> prefixInterval(std::uint32_t address, std::uint32_t length) {
    if (length > 32) return std::nullopt;
    // Length 0 needs its own case because shifting a 32-bit value by 32 is undefined in C++. With
    // mask 0 the interval becomes the whole address space.
    const std::uint32_t mask = length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
    return Interval{address & mask, (address & mask) | ~mask};
}

// Reads a bare address as an interval of one, and an address with a suffix through prefixInterval.
// The suffix is tried as a bit count first and as a dotted mask second; the two cannot be
// confused, since decimal() refuses dots.
std::optional<Interval> ipv4Prefix(std::string_view value) {
    const std::size_t slash = value.find('/');
    const std::optional<std::uint32_t> address = IPv4NetworkChecks::dottedQuadAddress(value.substr(0, slash));
    if (!address) return std::nullopt;
    if (slash == std::string_view::npos) return Interval{*address, *address};
    const std::string_view length = value.substr(slash + 1);
    if (const std::optional<std::uint32_t> bits = decimal(length, 32)) return prefixInterval(*address, *bits);
    // A mask in dotted form, as iptables prints a mask that is no prefix.
    const std::optional<std::uint32_t> mask = IPv4NetworkChecks::dottedQuadAddress(length);
    if (!mask) return std::nullopt;
    for (std::uint32_t bits = 0; bits <= 32; ++bits)
        if (bits == 32 ? *mask == ~std::uint32_t{0} : *mask == (bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits)))
            return prefixInterval(*address, bits);
    return std::nullopt;
}

// Protocols are compared by number throughout, so two spellings of one protocol, as with icmpv6
// and ipv6-icmp, give equal matches.
constexpr std::pair<std::string_view, std::uint32_t> protocolNumbers[] = {
    {"icmp", 1}, {"igmp", 2}, {"ipip", 4}, {"tcp", 6}, {"udp", 17}, {"dccp", 33}, {"gre", 47},
    {"esp", 50}, {"ah", 51}, {"icmpv6", 58}, {"ipv6-icmp", 58}, {"sctp", 132}, {"udplite", 136},
};

// Names are looked up exactly as written, in lower case; anything else must be a decimal number
// that fits the 8-bit protocol field. "tcp" and "6" both give 6.
std::optional<std::uint32_t> protocolNumber(std::string_view name) {
    for (const auto& [known, number] : protocolNumbers)
        if (known == name) return number;
    return decimal(name, 255);
}

// Stands for a test whose outcome cannot be told. The key is left at its default and the text says
// what was not understood, for showing to a reader.
Match unknownMatch(std::string what) {
    Match match;
    match.what = std::move(what);
    return match;
}

// An empty match on the given key; the caller adds the words or ranges it accepts. Addresses,
// ports and protocols go into ranges, the other keys into words.
Match keyed(MatchKey key, bool negated = false) {
    Match match;
    match.key = key;
    match.negated = negated;
    return match;
}

// These two decide how addValue parses a string: as a port number, as an address, or as a plain
// word.
bool isPortKey(MatchKey key) { return key == MatchKey::sourcePort || key == MatchKey::destinationPort; }
bool isAddressKey(MatchKey key) { return key == MatchKey::sourceAddress || key == MatchKey::destinationAddress; }

// ---------------------------------------------------------------------------
// nftables' JSON

struct JsonTable {
    // The chains vector inside grows while the listing is read, which is why chainIndex holds
    // positions in it and not pointers that a reallocation would leave dangling.
    FilterTable table;
    std::map<std::string, std::size_t> chainIndex;
};

// The family of "meta protocol" or "meta nfproto" values, as words.
std::string familyWord(std::string_view value) {
    // The same family is spelled "ip" by one key and "ipv4" by the other; folding both into one
    // word lets matches on either be compared. Other values, such as "arp", pass through.
    if (value == "ip" || value == "ipv4") return "ipv4";
    if (value == "ip6" || value == "ipv6") return "ipv6";
    return std::string(value);
}

// One value of a match's right side into `match` (a set's elements too);
// false when it is of a kind the key cannot take.
bool addValue(Match& match, const json::Value& value, const FilterTable& table) {
    // Strings are read according to the match's key. When this function returns false, values from
    // earlier elements may already be in the match, so a caller has to discard it or mark it
    // unreadable, as addMatch and readSetElements do.
    if (const std::string* word = value.asString()) {
        // A reference to a named set copies the set's contents in, so later users of the match
        // need no access to the table. The set must already be in table.sets; one that is absent
        // or marked unreadable makes the match unreadable too.
        if (word->starts_with("@")) {
            const auto set = std::find_if(table.sets.begin(), table.sets.end(),
                                          [&](const NamedSet& s) { return s.name == word->substr(1); });
            if (set == table.sets.end() || !set->readable) return false;
            match.words.insert(match.words.end(), set->words.begin(), set->words.end());
            match.ranges.insert(match.ranges.end(), set->ranges.begin(), set->ranges.end());
            return true;
        }
        if (isAddressKey(match.key)) {
            const auto interval = ipv4Prefix(*word);
            if (!interval) return false;
            match.ranges.push_back(*interval);
            return true;
        }
        if (match.key == MatchKey::protocol) {
            const auto number = protocolNumber(*word);
            if (!number) return false;
            match.ranges.push_back({*number, *number});
            return true;
        }
        if (isPortKey(match.key)) {
            // Service names are not resolved: "22" is read, "ssh" is refused.
            const auto number = decimal(*word, 65535);
            if (!number) return false;
            match.ranges.push_back({*number, *number});
            return true;
        }
        match.words.push_back(match.key == MatchKey::family ? familyWord(*word) : *word);
        return true;
    }
    // Numbers have a meaning here for ports and protocols alone. A number given for an interface,
    // a state or an address is refused, as it could not be compared with the words or intervals of
    // those keys.
    if (const auto number = integer(&value)) {
        if (!(isPortKey(match.key) || match.key == MatchKey::protocol) || *number < 0 || *number > 65535) return false;
        match.ranges.push_back({static_cast<std::uint32_t>(*number), static_cast<std::uint32_t>(*number)});
        return true;
    }
    if (const json::Array* list = value.asArray()) {
        // Flags, as "ct state established,related" lists them.
        for (const json::Value& item : *list)
            if (!item.asString() || !addValue(match, item, table)) return false;
        return !list->empty();
    }
    if (const json::Value* prefix = value.find("prefix")) {
        const auto address = IPv4NetworkChecks::dottedQuadAddress(text(prefix->find("addr")));
        const auto length = integer(prefix->find("len"));
        if (!isAddressKey(match.key) || !address || !length || *length < 0 || *length > 32) return false;
        match.ranges.push_back(*prefixInterval(*address, static_cast<std::uint32_t>(*length)));
        return true;
    }
    // Each end is read as a value of the same key into a scratch match, so ports and addresses
    // share this path. For 1024 to 2048 the scratch holds {1024,1024} and {2048,2048}, and the
    // result takes the start of the first and the end of the second. Keys whose values are words
    // give no intervals and fail the size check.
    if (const json::Value* range = value.find("range")) {
        const json::Array* ends = range->asArray();
        if (ends == nullptr || ends->size() != 2) return false;
        Match bounds = keyed(match.key);
        if (!addValue(bounds, (*ends)[0], table) || !addValue(bounds, (*ends)[1], table) || bounds.ranges.size() != 2) return false;
        match.ranges.push_back({bounds.ranges[0].first, bounds.ranges[1].second});
        return true;
    }
    // Elements go back through this function, so a set may mix single values, prefixes and ranges.
    // One unreadable element spoils the whole set, since a partial set would claim to match less
    // than the rule does. A set written as a single value instead of a list is read as that value.
    if (const json::Value* set = value.find("set")) {
        if (const json::Array* items = set->asArray()) {
            for (const json::Value& item : *items)
                if (!addValue(match, item, table)) return false;
            return true;
        }
        return addValue(match, *set, table);
    }
    if (const json::Value* element = value.find("elem")) {
        // A set element with a timeout or a comment.
        if (const json::Value* inner = element->find("val")) return addValue(match, *inner, table);
    }
    return false;
}

// What the left side of a match tests: its key, and the matches it implies
// (a transport field holds only for its protocol's packets).
struct Left {
    // Stays unknown when the left side is recognised in part or not at all; addMatch then records
    // an unknown match described by `what`.
    MatchKey key = MatchKey::unknown;
    // Holds whether or not the key itself could be read: a test on an unread TCP field still
    // applies to TCP packets alone.
    std::vector<Match> implied;
    std::string what;
};

// Looks for the kinds of expression in turn and returns at the first one present. `what` is filled
// in before the details are examined, so each early return still carries a description for the
// unknown match.
Left readLeft(const json::Value& left) {
    Left out;
    if (const json::Value* meta = left.find("meta")) {
        const std::string key = text(meta->find("key"));
        out.what = "meta " + key;
        if (key == "iifname" || key == "iif") out.key = MatchKey::inInterface;
        else if (key == "oifname" || key == "oif") out.key = MatchKey::outInterface;
        else if (key == "l4proto") out.key = MatchKey::protocol;
        else if (key == "nfproto" || key == "protocol") out.key = MatchKey::family;
        else if (key == "pkttype") out.key = MatchKey::packetType;
        return out;
    }
    // A header field exists only in packets that carry the header, so reading one also limits the
    // rule. "tcp dport 22" gives the key destinationPort and an implied protocol match on 6; "ip
    // saddr" gives sourceAddress and an implied family match on "ipv4".
    if (const json::Value* payload = left.find("payload")) {
        const std::string protocol = text(payload->find("protocol"));
        const std::string field = text(payload->find("field"));
        out.what = protocol + " " + field;
        if (protocol == "ip") {
            if (field == "saddr") out.key = MatchKey::sourceAddress;
            else if (field == "daddr") out.key = MatchKey::destinationAddress;
            else if (field == "protocol") out.key = MatchKey::protocol;
            Match ipv4 = keyed(MatchKey::family);
            ipv4.words = {"ipv4"};
            out.implied.push_back(std::move(ipv4));
            return out;
        }
        // No IPv6 field is given a key, because the addresses in this model are 32-bit intervals.
        // The family is still certain and is kept, which lets a reader rule the match out for IPv4
        // packets.
        if (protocol == "ip6") {
            Match ipv6 = keyed(MatchKey::family);
            ipv6.words = {"ipv6"};
            out.implied.push_back(std::move(ipv6));
            return out;
        }
        const bool ports = field == "dport" || field == "sport";
        // "th" means the transport header of whichever protocol the packet has, so it implies no
        // protocol. A header that protocolNumber does not know, such as a link-layer one, implies
        // nothing and leaves the key unknown.
        if (protocol != "th") {
            const std::optional<std::uint32_t> number = protocolNumber(protocol);
            if (!number) return out;
            Match carried = keyed(MatchKey::protocol);
            carried.ranges = {{*number, *number}};
            out.implied.push_back(std::move(carried));
        }
        if (ports) out.key = field == "dport" ? MatchKey::destinationPort : MatchKey::sourcePort;
        return out;
    }
    if (const json::Value* ct = left.find("ct")) {
        const std::string key = text(ct->find("key"));
        out.what = "ct " + key;
        // With a direction the expression speaks of the original or the reply side of a
        // connection, which the plain connection keys cannot express.
        if (ct->find("dir") != nullptr) return out;
        if (key == "state") out.key = MatchKey::connectionState;
        else if (key == "status") out.key = MatchKey::connectionStatus;
        return out;
    }
    if (const json::Value* fib = left.find("fib")) {
        out.what = "fib";
        // The flags come as one string or as a list. Just one flag is accepted, as a lookup on the
        // address together with an interface asks a narrower question than the address type alone,
        // and the result must be that type.
        const json::Value* flags = fib->find("flags");
        std::vector<std::string> words;
        if (flags && flags->asArray())
            for (const json::Value& flag : *flags->asArray()) words.push_back(text(&flag));
        else if (flags)
            words.push_back(text(flags));
        if (text(fib->find("result")) != "type" || words.size() != 1) return out;
        if (words[0] == "daddr") out.key = MatchKey::destinationType;
        else if (words[0] == "saddr") out.key = MatchKey::sourceType;
        return out;
    }
    out.what = "an expression";
    return out;
}

// Appends the implied matches first and then the test itself, all of which must hold for the rule
// to apply. If the test cannot be read, the implied matches stay and an unknown match takes the
// test's place.
void addMatch(std::vector<Match>& matches, const json::Value& match, const FilterTable& table) {
    const std::string op = text(match.find("op"));
    const json::Value* left = match.find("left");
    const json::Value* right = match.find("right");
    if (left == nullptr || right == nullptr) {
        matches.push_back(unknownMatch("a match"));
        return;
    }
    Left tested = readLeft(*left);
    for (Match& implied : tested.implied) matches.push_back(std::move(implied));
    // Negation covers the tested field alone. "tcp dport != 22" becomes protocol 6, not negated,
    // and destinationPort 22, negated: it still speaks of TCP packets.
    const bool negated = op == "!=";
    // Comparisons such as "<" have no form in this model, which knows membership in a set of
    // values and its opposite.
    if (tested.key == MatchKey::unknown || !(op == "==" || op == "!=" || op == "in")) {
        matches.push_back(unknownMatch(tested.what + " " + op));
        return;
    }
    Match read = keyed(tested.key, negated);
    if (!addValue(read, *right, table)) {
        matches.push_back(unknownMatch(tested.what + " " + op + " a value"));
        return;
    }
    matches.push_back(std::move(read));
}

// The verdict of an iptables extension by its name: the standard targets
// and the ones that let the packet go on.
Verdict extensionTarget(std::string_view name) {
    static constexpr std::string_view goesOn[] = {"LOG", "NFLOG", "ULOG", "MARK", "CONNMARK", "CT", "TRACE", "CLASSIFY",
                                                  "TCPMSS", "DSCP", "TOS", "TTL", "NOTRACK", "AUDIT", "CHECKSUM", "SET",
                                                  "SECMARK", "CONNSECMARK", "IDLETIMER", "LED", "RATEEST"};
    if (name == "ACCEPT") return {Action::accept, {}};
    if (name == "DROP") return {Action::drop, {}};
    if (name == "REJECT") return {Action::reject, {}};
    if (name == "RETURN") return {Action::returns, {}};
    if (name == "MASQUERADE" || name == "SNAT" || name == "DNAT" || name == "REDIRECT" || name == "NETMAP")
        return {Action::nat, std::string(name)};
    if (name == "NFQUEUE" || name == "QUEUE") return {Action::queue, {}};
    for (std::string_view known : goesOn)
        if (name == known) return {Action::none, {}};
    return {Action::unknown, std::string(name)};
}

// A verdict statement, or nothing when the statement is none.
std::optional<Verdict> verdictOf(const std::string& key, const json::Value& value) {
    if (key == "accept") return Verdict{Action::accept, {}};
    if (key == "drop") return Verdict{Action::drop, {}};
    if (key == "reject") return Verdict{Action::reject, {}};
    if (key == "return") return Verdict{Action::returns, {}};
    if (key == "continue") return Verdict{Action::none, {}};
    if (key == "jump") return Verdict{Action::jump, text(value.find("target"))};
    if (key == "goto") return Verdict{Action::goTo, text(value.find("target"))};
    if (key == "queue") return Verdict{Action::queue, {}};
    if (key == "masquerade" || key == "snat" || key == "dnat" || key == "redirect") return Verdict{Action::nat, key};
    return std::nullopt;
}

// The statements that let a packet go on unchanged in its verdict.
bool goesOn(const std::string& key) {
    static constexpr std::string_view keys[] = {"counter", "log", "mangle", "notrack", "set", "flow", "ct helper", "ct timeout",
                                                "ct expectation", "xt target"};
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// The expression list without counters and a quota's use, which change as
// packets pass: the rule's identity across listings.
std::string identityOf(const json::Array& statements) {
    // Works on copies, so the listing itself stays intact for the parsing that follows. A rule
    // listed with a counter at 5 packets and later at 9 keeps one identity, while a changed port
    // or verdict gives a new one.
    json::Array kept;
    for (const json::Value& statement : statements) {
        if (statement.find("counter") != nullptr) continue;
        json::Value copy = statement;
        // Only the running total is removed from a quota. Its limit stays, because changing the
        // limit makes it a different rule.
        if (json::Object* members = copy.asObject())
            for (auto& [key, value] : *members)
                if (json::Object* inner = value.asObject(); inner && key == "quota")
                    std::erase_if(*inner, [](const auto& member) { return member.first == "used"; });
        kept.push_back(std::move(copy));
    }
    // Sorted keys make the text independent of the order in which the listing happened to write an
    // object's members.
    return json::write(json::Value(std::move(kept)), {.sortedKeys = true, .escapeSlashes = false});
}

// The rules a verdict map stands for: one per element, each matching the
// map's key on that element, in the element's order (the elements of a map
// do not overlap, so the order changes nothing).
std::vector<FilterRule> verdictMapRules(const FilterRule& prefix, const json::Value& vmap, const FilterTable& table) {
    const json::Value* key = vmap.find("key");
    const json::Value* data = vmap.find("data");
    const json::Value* set = data ? data->find("set") : nullptr;
    const json::Array* elements = set ? set->asArray() : nullptr;
    // The fallback keeps what was read before the map and adds an unknown match and verdict. It
    // replaces the whole expansion when any pair is malformed or its verdict is not understood,
    // since a partial list of rules would hide some of the map's decisions.
    FilterRule unread = prefix;
    unread.matches.push_back(unknownMatch("a verdict map"));
    unread.verdict = {Action::unknown, "a verdict map"};
    if (key == nullptr || elements == nullptr) return {unread};
    Left tested = readLeft(*key);
    std::vector<FilterRule> rules;
    for (const json::Value& element : *elements) {
        const json::Array* pair = element.asArray();
        if (pair == nullptr || pair->size() != 2 || !(*pair)[1].asObject() || (*pair)[1].asObject()->size() != 1) return {unread};
        const auto& [verdictKey, verdictValue] = *(*pair)[1].asObject()->begin();
        const std::optional<Verdict> verdict = verdictOf(verdictKey, verdictValue);
        if (!verdict) return {unread};
        FilterRule rule = prefix;
        for (const Match& implied : tested.implied) rule.matches.push_back(implied);
        Match read = keyed(tested.key);
        // An unreadable key or element does not discard the map: the verdict is known, and only
        // whether it applies is not, which an unknown match on this one rule expresses.
        if (tested.key == MatchKey::unknown || !addValue(read, (*pair)[0], table))
            rule.matches.push_back(unknownMatch(tested.what + " in a verdict map"));
        else
            rule.matches.push_back(std::move(read));
        rule.verdict = *verdict;
        rules.push_back(std::move(rule));
    }
    return rules;
}

// Gives a list because a verdict map expands into several rules; the other paths return exactly
// one. The statements are taken in order, matches collecting until a verdict ends the rule. The
// table must already hold the chain's sets, as matches copy their contents.
std::vector<FilterRule> readRule(const json::Value& rule, const FilterTable& table) {
    FilterRule read;
    const json::Value* handle = rule.find("handle");
    read.shown = handle && integer(handle) ? "rule handle " + std::to_string(*integer(handle)) : "a rule";
    const json::Value* expression = rule.find("expr");
    const json::Array* statements = expression ? expression->asArray() : nullptr;
    if (statements == nullptr) {
        read.matches.push_back(unknownMatch("a rule without expressions"));
        read.verdict = {Action::unknown, "a rule without expressions"};
        return {read};
    }
    // Taken from the raw statements before any is interpreted, so rules that differ in a part
    // recorded merely as unknown still have different identities.
    read.identity = identityOf(*statements);
    read.comment = text(rule.find("comment"));
    for (const json::Value& statement : *statements) {
        const json::Object* members = statement.asObject();
        // A statement is an object whose single member names its kind. Another shape says nothing
        // that can be used, but may still restrict the rule, so it counts as an unknown match.
        if (members == nullptr || members->size() != 1) {
            read.matches.push_back(unknownMatch("a statement"));
            continue;
        }
        const auto& [key, value] = *members->begin();
        if (key == "match") {
            addMatch(read.matches, value, table);
        } else if (key == "xt") {
            const std::string name = text(value.find("name"));
            // The JSON gives an iptables extension's kind and name but the code reads none of its
            // options. A target's name is enough for a verdict; a match's name is not enough to
            // know what it tests.
            if (text(value.find("type")) == "target") {
                read.verdict = extensionTarget(name);
            } else if (name != "comment") {
                // A comment's match holds for every packet; another's is opaque here.
                read.matches.push_back(unknownMatch("iptables match " + name));
            }
            // Marks the rule for takeIptablesRenderings, which may replace it with the reading of
            // the corresponding iptables-save line.
            read.opaqueExtension = true;
        } else if (key == "vmap") {
            // Ends the rule here, with the matches so far handed over as the prefix of each
            // resulting rule.
            return verdictMapRules(read, value, table);
        } else if (const std::optional<Verdict> verdict = verdictOf(key, value)) {
            read.verdict = *verdict;
            // Statements after a verdict are not reached by a packet the rule applies to, so they
            // are not read.
            break;
        } else if (!goesOn(key)) {
            // A limit, a quota, a meter or a statement of its own: whether
            // the rest of the rule applies cannot be told.
            read.matches.push_back(unknownMatch(key));
        }
    }
    return {read};
}

// Fills in the set from its declared type. That type chooses a key for a scratch match, used
// purely to tell addValue how to parse the elements: sourceAddress here stands for addresses in
// general, and the set can later serve a destination match just as well.
void readSetElements(NamedSet& set, const json::Value& value, const FilterTable& table) {
    const json::Value* typeValue = value.find("type");
    // A concatenation's type is a list: its elements cannot be read as one key's.
    const std::string type = typeValue && typeValue->asArray() ? std::string("concatenation") : text(typeValue);
    Match probe;
    if (type == "ipv4_addr") probe.key = MatchKey::sourceAddress, set.addresses = true;
    else if (type == "ifname") probe.key = MatchKey::inInterface;
    else if (type == "inet_service") probe.key = MatchKey::destinationPort;
    else if (type == "inet_proto") probe.key = MatchKey::protocol;
    // Another kind (IPv6 addresses, link-layer addresses, marks) names
    // neither the phone's interface nor its IPv4 subnet.
    else if (type == "concatenation") set.readable = false;
    else return;
    const json::Value* elements = value.find("elem");
    if (set.readable && elements != nullptr) {
        // The elements are wrapped as an anonymous set to reach addValue's set branch. Passed as a
        // bare array they would be taken for a list of flags, which must be strings and must not
        // be empty, so prefixes, ranges and empty sets would be refused. After a failure partial
        // contents may remain, but addValue checks `readable` before using them.
        if (!addValue(probe, json::Value(json::Object{{"set", *elements}}), table)) set.readable = false;
    }
    set.words = std::move(probe.words);
    set.ranges = std::move(probe.ranges);
}

}  // namespace

// Gives the first chain of that name, or null. The pointer refers into `chains` and is good only
// until that vector is changed.
const FilterChain* FilterTable::chain(std::string_view chainName) const {
    const auto found = std::find_if(chains.begin(), chains.end(), [&](const FilterChain& c) { return c.name == chainName; });
    return found == chains.end() ? nullptr : &*found;
}

std::string FilterTable::shown() const {
    switch (backend) {
        case FilterBackend::nftables: return "nftables table " + family + " " + name;
        case FilterBackend::iptablesNft: return "iptables table " + name + " (nftables table ip " + name + ")";
        case FilterBackend::iptablesLegacy: return "iptables-legacy table " + name;
    }
    // Reached if `backend` holds none of the three values above.
    return name;
}

// Problems of structure, such as a rule naming an undeclared chain, end the reading with a
// message, whereas a rule whose contents are not understood is kept with unknown matches. Tables
// and chains keep the order of the listing.
Result<FilterRuleset, std::string> readNftablesJSON(std::string_view listing) {
    auto document = json::parse(listing);
    if (!document) return fail(std::string("the ruleset listing is not JSON"));
    const json::Value* items = document->find("nftables");
    if (items == nullptr || items->asArray() == nullptr) return fail(std::string("the ruleset listing holds no nftables list"));
    std::vector<JsonTable> tables;
    // Family and name together identify a table, as "ip filter" and "inet filter" can exist side
    // by side. The pointer refers into `tables`, which grows during the first pass, so it is
    // looked up afresh for each item and not kept.
    const auto tableOf = [&](const json::Value& item) -> JsonTable* {
        const std::string family = text(item.find("family"));
        const std::string name = text(item.find("table"));
        for (JsonTable& table : tables)
            if (table.table.family == family && table.table.name == name) return &table;
        return nullptr;
    };
    // Tables, chains and sets first: a rule names sets and chains listed anywhere in its table.
    for (const json::Value& item : *items->asArray()) {
        if (const json::Value* table = item.find("table")) {
            JsonTable made;
            made.table.family = text(table->find("family"));
            made.table.name = text(table->find("name"));
            tables.push_back(std::move(made));
        } else if (const json::Value* chain = item.find("chain")) {
            JsonTable* table = tableOf(*chain);
            // This pass is in listing order, so a table has to come before its own chains, sets
            // and flowtables.
            if (table == nullptr) return fail(std::string("the ruleset listing names a chain outside its tables"));
            FilterChain made;
            made.name = text(chain->find("name"));
            // A hook and a policy belong to chains the kernel calls directly. For a chain reached
            // by jump or goto they stay unset, which is different from being empty.
            if (const json::Value* hook = chain->find("hook")) made.hook = text(hook);
            made.type = text(chain->find("type"));
            if (const json::Value* policy = chain->find("policy")) made.policy = text(policy);
            made.priority = integer(chain->find("prio"));
            // The devices may be given under either key and as one name or a list of names; all
            // forms end in the same vector.
            for (const char* key : {"dev", "device"}) {
                const json::Value* device = chain->find(key);
                if (device == nullptr) continue;
                if (device->asArray())
                    for (const json::Value& each : *device->asArray()) made.devices.push_back(text(&each));
                else
                    made.devices.push_back(text(device));
            }
            // The size before the push is the position the new chain is about to take, so this
            // line has to come before the next one.
            table->chainIndex[made.name] = table->table.chains.size();
            table->table.chains.push_back(std::move(made));
        } else if (const json::Value* set = item.find("set") ? item.find("set") : item.find("map")) {
            JsonTable* table = tableOf(*set);
            if (table == nullptr) return fail(std::string("the ruleset listing names a set outside its tables"));
            NamedSet made;
            made.name = text(set->find("name"));
            // The set is appended after its elements are read, so while reading them addValue can
            // find the table's earlier sets but not this one.
            readSetElements(made, *set, table->table);
            table->table.sets.push_back(std::move(made));
        } else if (const json::Value* flowtable = item.find("flowtable")) {
            JsonTable* table = tableOf(*flowtable);
            if (table == nullptr) return fail(std::string("the ruleset listing names a flowtable outside its tables"));
            if (const json::Value* devices = flowtable->find("dev")) {
                if (devices->asArray())
                    for (const json::Value& device : *devices->asArray()) table->table.flowtableDevices.push_back(text(&device));
                else
                    table->table.flowtableDevices.push_back(text(devices));
            }
        }
    }
    // By now the chain vectors have their final size and all sets are known. A rule that expands
    // into several is appended in order, which keeps the first-match order of the chain.
    for (const json::Value& item : *items->asArray()) {
        const json::Value* rule = item.find("rule");
        if (rule == nullptr) continue;
        JsonTable* table = tableOf(*rule);
        if (table == nullptr) return fail(std::string("the ruleset listing names a rule outside its tables"));
        const auto chain = table->chainIndex.find(text(rule->find("chain")));
        if (chain == table->chainIndex.end()) return fail(std::string("the ruleset listing names a rule outside its chains"));
        for (FilterRule& read : readRule(*rule, table->table)) table->table.chains[chain->second].rules.push_back(std::move(read));
    }
    FilterRuleset ruleset;
    // The name index has served its purpose and is dropped here; only the finished tables move on.
    for (JsonTable& table : tables) ruleset.tables.push_back(std::move(table.table));
    return ruleset;
}

// ---------------------------------------------------------------------------
// iptables-save

namespace {

// The words of an iptables-save rule line: blank-separated, a double-quoted
// word taken whole with its backslash escapes undone.
std::optional<std::vector<std::string>> words(std::string_view line) {
    // For `-m comment --comment "a \"b\" c"` the last word is `a "b" c`. A quote opens a quoted
    // word only at the word's start, and outside quotes a backslash is an ordinary character. An
    // empty quoted word is kept, so option and value positions do not shift.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        if (line[i] == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') {
                // Steps over the backslash so that the next character is added without being
                // examined, which keeps an escaped quote from ending the word.
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                word += line[i++];
            }
            // The line ended inside a quoted word, so where its options begin and end cannot be
            // trusted to be right; the caller fails the whole listing.
            if (i >= line.size()) return std::nullopt;
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
        }
        out.push_back(std::move(word));
    }
    return out;
}

// The hook of an iptables table's built-in chain.
std::optional<std::string> builtInHook(std::string_view table, std::string_view chain) {
    // A name alone does not make a chain built in: INPUT has a hook in the filter table but not in
    // raw. Chains for which nothing is returned are treated as user-defined.
    static constexpr std::pair<std::string_view, std::string_view> hooks[] = {
        {"PREROUTING", "prerouting"}, {"INPUT", "input"}, {"FORWARD", "forward"}, {"OUTPUT", "output"}, {"POSTROUTING", "postrouting"}};
    static constexpr std::pair<std::string_view, std::string_view> tables[] = {
        {"filter", " INPUT FORWARD OUTPUT "}, {"nat", " PREROUTING INPUT OUTPUT POSTROUTING "},
        {"mangle", " PREROUTING INPUT FORWARD OUTPUT POSTROUTING "}, {"raw", " PREROUTING OUTPUT "},
        {"security", " INPUT FORWARD OUTPUT "}};
    for (const auto& [name, chains] : tables) {
        // The blanks around each name in the table's list make this a whole-word search, so a
        // chain called "PUT" is not found inside "INPUT".
        if (name != table || chains.find(" " + std::string(chain) + " ") == std::string_view::npos) continue;
        for (const auto& [builtIn, hook] : hooks)
            if (builtIn == chain) return std::string(hook);
    }
    return std::nullopt;
}

// The priority at which the kernel runs an iptables table's built-in chain.
int builtInPriority(std::string_view table, std::string_view hook) {
    // Lower numbers run earlier at the same hook: at prerouting, raw (-300) comes before mangle
    // (-150) and nat (-100). Destination translation happens before filtering at 0 and source
    // translation after it, hence the two values for nat. With these numbers the chains can be
    // ordered together with those of nftables.
    if (table == "raw") return -300;
    if (table == "mangle") return -150;
    if (table == "nat") return hook == "postrouting" || hook == "input" ? 100 : -100;
    if (table == "security") return 50;
    return 0;
}

// Interface names as iptables writes them: "+" ends a wildcard.
std::string interfacePattern(std::string name) {
    // "wlan+" becomes "wlan*", the form in which nftables writes a wildcard, so names from both
    // readers can be compared alike.
    if (name.ends_with("+")) name.back() = '*';
    return name;
}

// Reads a comma-separated list with open-ended ranges: "22,80:90,1024:" gives 22 to 22, 80 to 90
// and 1024 to 65535, and ":1023" starts at 0. A reversed range or an unreadable item fails the
// whole list, leaving earlier items in the match for the caller to discard.
bool addPorts(Match& match, std::string_view list) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        const std::size_t colon = item.find(':');
        const auto low = colon == 0 ? std::optional<std::uint32_t>(0) : decimal(item.substr(0, colon), 65535);
        const auto high = colon == std::string_view::npos ? low
                          : colon + 1 == item.size()     ? std::optional<std::uint32_t>(65535)
                                                         : decimal(item.substr(colon + 1), 65535);
        if (!low || !high || *low > *high) return false;
        match.ranges.push_back({*low, *high});
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return !match.ranges.empty();
}

// Lower case brings iptables' "ESTABLISHED,RELATED" to the spelling nftables uses, "established"
// and "related". The conversion is limited to ASCII letters and does not depend on the locale.
// Empty items are skipped, and a list of nothing else counts as unreadable.
bool addWords(Match& match, std::string_view list, bool lowercase) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string word(list.substr(0, comma));
        if (lowercase)
            for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (!word.empty()) match.words.push_back(std::move(word));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return !match.words.empty();
}

// Both ends are inclusive, and a single address without a dash is a range of one.
bool addAddressRange(Match& match, std::string_view range) {
    const std::size_t dash = range.find('-');
    const auto low = IPv4NetworkChecks::dottedQuadAddress(range.substr(0, dash));
    const auto high = dash == std::string_view::npos ? low : IPv4NetworkChecks::dottedQuadAddress(range.substr(dash + 1));
    if (!low || !high || *low > *high) return false;
    match.ranges.push_back({*low, *high});
    return true;
}

// One module option with its value into a match; false when it cannot be read.
bool readModuleOption(std::string_view module, std::string_view option, std::string_view value, bool negated, Match& match) {
    match.negated = negated;
    if ((module == "tcp" || module == "udp" || module == "sctp" || module == "udplite" || module == "dccp") &&
        (option == "--dport" || option == "--destination-port" || option == "--sport" || option == "--source-port")) {
        match.key = option == "--dport" || option == "--destination-port" ? MatchKey::destinationPort : MatchKey::sourcePort;
        return addPorts(match, value);
    }
    if (module == "multiport" && (option == "--dports" || option == "--destination-ports" || option == "--sports" ||
                                  option == "--source-ports")) {
        match.key = option.starts_with("--d") ? MatchKey::destinationPort : MatchKey::sourcePort;
        return addPorts(match, value);
    }
    if ((module == "conntrack" && option == "--ctstate") || (module == "state" && option == "--state")) {
        match.key = MatchKey::connectionState;
        return addWords(match, value, true);
    }
    if (module == "conntrack" && option == "--ctstatus") {
        match.key = MatchKey::connectionStatus;
        return addWords(match, value, true);
    }
    if (module == "addrtype" && (option == "--dst-type" || option == "--src-type")) {
        match.key = option == "--dst-type" ? MatchKey::destinationType : MatchKey::sourceType;
        return addWords(match, value, true);
    }
    if (module == "pkttype" && option == "--pkt-type") {
        match.key = MatchKey::packetType;
        if (!addWords(match, value, true)) return false;
        // iptables' "unicast" is what nftables calls "host", a packet addressed to this machine;
        // renaming it lets one word serve both readers.
        for (std::string& word : match.words)
            if (word == "unicast") word = "host";
        return true;
    }
    if (module == "iprange" && (option == "--src-range" || option == "--dst-range")) {
        match.key = option == "--src-range" ? MatchKey::sourceAddress : MatchKey::destinationAddress;
        return addAddressRange(match, value);
    }
    return false;
}

// The options of a module that hold no value.
bool isFlagOption(std::string_view option) {
    // The option loop takes the word after an unlisted "--" option as its value. Without this
    // list, "--syn -j DROP" would lose its verdict: "-j" would be consumed as the value of
    // "--syn", and "DROP" left over as an unknown option.
    return option == "--syn" || option == "--rcheck" || option == "--update" || option == "--set" || option == "--rttl" ||
           option == "--physdev-is-in" || option == "--physdev-is-out" || option == "--physdev-is-bridged" ||
           option == "--limit-iface-in" || option == "--limit-iface-out" || option == "--reap" || option == "--remove";
}

// Walks the words once, each option taking its own value from the list. Parts that are not
// understood become unknown matches, so the rule comes back in any case; a missing interface name
// or target ends it early with a note that it is truncated.
FilterRule readIptablesRule(const std::vector<std::string>& w, std::string line) {
    FilterRule rule;
    // Copied here and moved on the next line, so the two must stay in this order. Unlike a JSON
    // rule's identity, this one is the line's full text.
    rule.shown = line;
    rule.identity = std::move(line);
    std::string module;
    bool negateNext = false;
    // Advances the caller's index onto the value, so the loop continues behind it. At the end of
    // the line it returns nothing and leaves the index alone.
    const auto value = [&](std::size_t& i) -> std::optional<std::string_view> {
        if (i + 1 >= w.size()) return std::nullopt;
        return std::string_view(w[++i]);
    };
    // The first two words are "-A" and the chain's name, which readIptablesSave has checked.
    for (std::size_t i = 2; i < w.size(); ++i) {
        const std::string& option = w[i];
        if (option == "!") {
            negateNext = true;
            continue;
        }
        // A "!" applies to the option right after it. The flag is cleared before the option is
        // handled, so the branches that continue or break cannot carry it over to a later one.
        const bool negated = negateNext;
        negateNext = false;
        if (option == "-i" || option == "--in-interface" || option == "-o" || option == "--out-interface") {
            const auto name = value(i);
            if (!name) return rule.matches.push_back(unknownMatch("a truncated rule")), rule;
            Match match = keyed(option == "-i" || option == "--in-interface" ? MatchKey::inInterface : MatchKey::outInterface, negated);
            match.words.push_back(interfacePattern(std::string(*name)));
            rule.matches.push_back(std::move(match));
        } else if (option == "-s" || option == "--source" || option == "-d" || option == "--destination") {
            const auto address = value(i);
            Match match = keyed(option == "-s" || option == "--source" ? MatchKey::sourceAddress : MatchKey::destinationAddress, negated);
            bool read = address.has_value();
            // The list is alternatives for one match, so each prefix adds an interval to the same
            // match. The loop stops at the first unreadable entry, and the whole list is then
            // recorded as unknown, because the intervals read so far would cover too few
            // addresses.
            for (std::string_view list = address.value_or(""); read && !list.empty();) {
                const std::size_t comma = list.find(',');
                const auto interval = ipv4Prefix(list.substr(0, comma));
                read = interval.has_value();
                if (read) match.ranges.push_back(*interval);
                list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            }
            rule.matches.push_back(read && !match.ranges.empty() ? std::move(match) : unknownMatch("address " + std::string(address.value_or(""))));
        } else if (option == "-p" || option == "--protocol") {
            const auto protocol = value(i);
            // "all" holds for each packet and needs no match. Its negation can hold for none,
            // which a list of ranges does not express well, so it is recorded as unknown.
            if (protocol && (*protocol == "all" || *protocol == "0")) {
                if (negated) rule.matches.push_back(unknownMatch("no protocol"));
                continue;
            }
            Match match = keyed(MatchKey::protocol, negated);
            const auto number = protocol ? protocolNumber(*protocol) : std::nullopt;
            if (number) match.ranges.push_back({*number, *number});
            rule.matches.push_back(number ? std::move(match) : unknownMatch("protocol " + std::string(protocol.value_or(""))));
        } else if (option == "-m" || option == "--match") {
            const auto name = value(i);
            // Remembered for the "--" options that follow, up to the next -m. Loading a module
            // adds no match by itself; its options do.
            module = std::string(name.value_or(""));
        } else if (option == "-j" || option == "--jump" || option == "-g" || option == "--goto") {
            const auto target = value(i);
            if (!target) return rule.matches.push_back(unknownMatch("a truncated rule")), rule;
            if (option == "-g" || option == "--goto") {
                // A goto can name nothing but a chain, so the list of extension targets is not
                // consulted, as it is for a jump.
                rule.verdict = {Action::goTo, std::string(*target)};
            } else {
                rule.verdict = extensionTarget(*target);
                // Not a target of its own: a chain of the table.
                if (rule.verdict.action == Action::unknown) rule.verdict = {Action::jump, std::string(*target)};
            }
            break;  // the target's own options follow
        } else if (option.starts_with("--")) {
            // A comment tests nothing, so it is stored beside the matches and does not make the
            // rule uncertain.
            if (module == "comment" && option == "--comment") {
                rule.comment = std::string(value(i).value_or(""));
                continue;
            }
            if (isFlagOption(option)) {
                rule.matches.push_back(unknownMatch("iptables match " + module + " " + option));
                continue;
            }
            const auto given = value(i);
            Match match;
            // An option may be followed by more words than the one value taken here. Those come
            // round the loop as options of their own and add further unknown matches, which does
            // not change how certain the rule is.
            if (!given || !readModuleOption(module, option, *given, negated, match)) {
                // icmp types and the like: what the packet's protocol already rules out is matched above.
                rule.matches.push_back(unknownMatch("iptables match " + module + " " + option));
                continue;
            }
            rule.matches.push_back(std::move(match));
        } else {
            rule.matches.push_back(unknownMatch("iptables option " + option));
        }
    }
    return rule;
}

}  // namespace

// Expects the usual order: "*table", its ":chain" lines, its "-A" rules, then "COMMIT". The first
// line that does not fit ends the reading with a message, since skipping a rule would misstate
// what the firewall does. The backend is noted on each table for FilterTable::shown.
Result<std::vector<FilterTable>, std::string> readIptablesSave(std::string_view listing, FilterBackend backend) {
    std::vector<FilterTable> tables;
    FilterTable* current = nullptr;
    while (!listing.empty()) {
        const std::size_t end = listing.find('\n');
        std::string_view line = listing.substr(0, end);
        listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.starts_with("#")) continue;
        if (line.starts_with("*")) {
            FilterTable table;
            table.backend = backend;
            table.family = "ip";
            table.name = std::string(line.substr(1));
            tables.push_back(std::move(table));
            // Points into `tables` and is set again after each push, because growing the vector
            // may move the earlier tables.
            current = &tables.back();
            continue;
        }
        if (current == nullptr) return fail("iptables-save printed a line outside a table: " + std::string(line.substr(0, 80)));
        if (line == "COMMIT") {
            // Between COMMIT and the next "*" line no table is open, and a stray chain or rule
            // there is an error instead of landing in the previous table.
            current = nullptr;
            continue;
        }
        if (line.starts_with(":")) {
            // ":INPUT ACCEPT [0:0]" gives the name INPUT and the policy word ACCEPT; the counters
            // are ignored. The policy is used for built-in chains alone, as user-defined ones have
            // just a placeholder in that position.
            const std::optional<std::vector<std::string>> parts = words(line.substr(1));
            if (!parts || parts->size() < 2) return fail(std::string("iptables-save printed a chain it does not name"));
            FilterChain chain;
            chain.name = (*parts)[0];
            chain.hook = builtInHook(current->name, chain.name);
            if (chain.hook) {
                chain.type = current->name == "nat" ? "nat" : "filter";
                chain.priority = builtInPriority(current->name, *chain.hook);
                std::string policy = (*parts)[1];
                // Lower case, so that "ACCEPT" here equals the "accept" of an nftables chain.
                for (char& c : policy) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                chain.policy = policy;
            }
            current->chains.push_back(std::move(chain));
            continue;
        }
        const std::optional<std::vector<std::string>> parts = words(line);
        // A rule line must begin with "-A", so a listing with a counter in front of each rule is
        // refused. The message quotes at most 80 characters of the line.
        if (!parts || parts->size() < 2 || (*parts)[0] != "-A") return fail("iptables-save printed a line it does not read: " + std::string(line.substr(0, 80)));
        const auto chain = std::find_if(current->chains.begin(), current->chains.end(),
                                        [&](const FilterChain& c) { return c.name == (*parts)[1]; });
        if (chain == current->chains.end()) return fail("iptables-save printed a rule of a chain it did not list: " + (*parts)[1]);
        chain->rules.push_back(readIptablesRule(*parts, std::string(line)));
    }
    return tables;
}

// Both listings describe the same rules when iptables works through nftables, but the JSON holds
// just the names of extensions where the text has their options. Rules are paired by table, chain
// and position, and the readable version is put in place. Tables of other families are skipped, as
// readIptablesSave labels its tables "ip".
void takeIptablesRenderings(FilterRuleset& ruleset, const std::vector<FilterTable>& iptablesNft) {
    for (FilterTable& table : ruleset.tables) {
        if (table.family != "ip") continue;
        const auto rendered = std::find_if(iptablesNft.begin(), iptablesNft.end(), [&](const FilterTable& t) { return t.name == table.name; });
        if (rendered == iptablesNft.end()) continue;
        for (FilterChain& chain : table.chains) {
            const FilterChain* other = rendered->chain(chain.name);
            // Pairing by position makes sense only if both chains have the same number of rules.
            // If they differ, for example because the rules changed between the two listings, the
            // chain is left as the JSON gave it.
            if (other == nullptr || other->rules.size() != chain.rules.size()) continue;
            for (std::size_t i = 0; i < chain.rules.size(); ++i) {
                FilterRule& rule = chain.rules[i];
                const FilterRule& line = other->rules[i];
                // Only where both listings agree on what the rule does.
                if (!rule.opaqueExtension || line.verdict.action != rule.verdict.action || line.verdict.target != rule.verdict.target)
                    continue;
                FilterRule renderedRule = line;
                // Built while `rule` still has its text: the replacement shows both the handle and
                // the iptables line.
                renderedRule.shown = rule.shown + " (" + line.shown + ")";
                // The JSON identity is kept, so a rule is recognised as the same one whether or
                // not its rendering was available at the time. Moving it out is fine because
                // `rule` is overwritten below.
                renderedRule.identity = std::move(rule.identity);
                if (renderedRule.comment.empty()) renderedRule.comment = rule.comment;
                rule = std::move(renderedRule);
            }
        }
    }
}

}  // namespace vesk::linux_runtime
