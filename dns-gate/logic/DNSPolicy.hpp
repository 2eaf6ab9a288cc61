#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vesk::dnsgate {

// An IPv4 range in host order (the address's first octet in the top byte).
struct IPv4CIDR {
    std::uint32_t network = 0;
    std::uint32_t mask = 0;

    bool contains(std::uint32_t address) const { return (address & mask) == network; }
    bool operator==(const IPv4CIDR&) const = default;
};

// The inputs of a policy, as the command line gathers them.
struct DNSPolicySettings {
    std::vector<std::string> allowedNames;
    std::vector<std::string> allowedQuerySuffixes;
    std::vector<std::string> allowedCNAMESuffixes;
    bool allowsAnyCNAMEFollowUp = false;
    std::vector<std::string> allowedIPv4CIDRs;  // CIDR texts; malformed entries are dropped
    bool allowsAnyQuery = false;
    bool rejectNonmatchingIPv4 = false;
    std::int64_t maxTTLSeconds = 300;
    std::int64_t maxCNAMEHops = 4;
    std::string identity;
};

// A set of normalised names that a name's suffixes can be looked up in
// without building a string for each.
struct DNSNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using DNSNameSet = std::unordered_set<std::string, DNSNameHash, std::equal_to<>>;

// True when the set holds `name` itself or the part of it after one of its
// dots: one lookup per label, however many names the set holds.
bool nameOrSuffixIn(const DNSNameSet& suffixes, std::string_view name);

// The session's immutable rule set for names and addresses.
class DNSPolicy {
public:
    explicit DNSPolicy(const DNSPolicySettings& settings);

    // May the phone resolve this query name?
    bool allows(std::string_view name) const;
    // May an answer's CNAME chain continue to this target?
    bool allowsCNAME(std::string_view target) const;
    // Does some configured range contain this address (host order)?
    bool rangesContain(std::uint32_t address) const;

    const DNSNameSet& allowedNames() const { return allowedNames_; }
    const DNSNameSet& allowedQuerySuffixes() const { return allowedQuerySuffixes_; }
    const DNSNameSet& allowedCNAMESuffixes() const { return allowedCNAMESuffixes_; }
    bool allowsAnyCNAMEFollowUp() const { return allowsAnyCNAMEFollowUp_; }
    const std::vector<IPv4CIDR>& allowedIPv4CIDRs() const { return allowedIPv4CIDRs_; }
    // True when any CIDR text was given, even if all were dropped.
    bool requiresIPv4CIDRMatch() const { return requiresIPv4CIDRMatch_; }
    bool allowsAnyQuery() const { return allowsAnyQuery_; }
    bool rejectNonmatchingIPv4() const { return rejectNonmatchingIPv4_; }
    std::int64_t maxTTLSeconds() const { return maxTTLSeconds_; }
    std::int64_t maxCNAMEHops() const { return maxCNAMEHops_; }
    const std::string& identity() const { return identity_; }

private:
    DNSNameSet allowedNames_;
    DNSNameSet allowedQuerySuffixes_;
    DNSNameSet allowedCNAMESuffixes_;
    bool allowsAnyCNAMEFollowUp_;
    std::vector<IPv4CIDR> allowedIPv4CIDRs_;
    bool requiresIPv4CIDRMatch_;
    bool allowsAnyQuery_;
    bool rejectNonmatchingIPv4_;
    std::int64_t maxTTLSeconds_;
    std::int64_t maxCNAMEHops_;
    std::string identity_;
};

// Parses "a.b.c.d/len" by the gate's rules; absent for a malformed entry.
std::optional<IPv4CIDR> parseIPv4CIDR(std::string_view text);

}  // namespace vesk::dnsgate
