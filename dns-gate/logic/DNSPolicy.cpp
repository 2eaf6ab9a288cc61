/*
 * Turns configured texts into normalised name sets and host-order address ranges once, in the
 * constructor, and then answers questions against them. Query names and CNAME targets are
 * normalised the same way as the stored entries, so plain set lookups can compare them. A CNAME
 * target passes if it would pass as a query, or else through its own suffix set.
 */
#include "dns-gate/logic/DNSPolicy.hpp"

#include "dns-gate/logic/DNSName.hpp"

#include <algorithm>

namespace vesk::dnsgate {
namespace {

// Gives one more piece than there are separators, so the result is never empty: "10..0" gives
// "10", "" and "0". The pieces are views into the text and must not outlive it.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// A decimal integer with an optional leading sign, within [low, high].
std::optional<std::int64_t> decimalInRange(std::string_view text, std::int64_t low, std::int64_t high) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Leading zeros do no harm: "008" reads as 8.
        value = value * 10 + (c - '0');
        if (value > 1000) {  // far beyond every range used here; stops overflow
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

DNSNameSet normalizedSet(const std::vector<std::string>& names) {
    DNSNameSet result;
    result.reserve(names.size());
    for (const auto& name : names) {
        // Entries that differ only in case or outer dots collapse into one.
        result.insert(normalizedDNSName(name));
    }
    return result;
}

}  // namespace

bool nameOrSuffixIn(const DNSNameSet& suffixes, std::string_view name) {
    if (suffixes.empty()) {
        return false;
    }
    // A suffix covers the name when it equals the name or the name ends with
    // "." followed by it: exactly the texts after each dot.
    for (std::size_t start = 0;;) {
        // For "a.b.corp.example" the lookups are the whole name, "b.corp.example", "corp.example"
        // and "example", stopping at the first hit.
        if (suffixes.find(name.substr(start)) != suffixes.end()) {
            return true;
        }
        const std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) {
            return false;
        }
        // After a trailing dot this equals the name's size, where substr still gives an empty text
        // instead of throwing.
        start = dot + 1;
    }
}

std::optional<IPv4CIDR> parseIPv4CIDR(std::string_view text) {
    const auto pieces = splitKeepingEmpty(text, '/');
    if (pieces.size() != 2 || pieces[1].empty()) {
        return std::nullopt;
    }
    // The lower bound of 8 also keeps the shift that builds the mask well defined at its small
    // end.
    const auto prefix = decimalInRange(pieces[1], 8, 32);
    if (!prefix) {
        return std::nullopt;
    }
    // Pieces that are not octets are skipped, not refused: "10..0.0.0" reads as 10.0.0.0.
    std::vector<std::uint32_t> octets;
    for (const auto piece : splitKeepingEmpty(pieces[0], '.')) {
        // "-0" would pass the range test as 0, hence the separate look at the sign. A piece that
        // gave a value is not empty, so front() is valid.
        if (const auto octet = decimalInRange(piece, 0, 255); octet && piece.front() != '-') {
            octets.push_back(static_cast<std::uint32_t>(*octet));
        }
    }
    if (octets.size() != 4) {
        return std::nullopt;
    }
    const std::uint32_t address = (octets[0] << 24) | (octets[1] << 16) | (octets[2] << 8) | octets[3];
    // Shifting a 32-bit value by 32 is undefined, so /32 has its own case. For /24 the shift
    // leaves 0xFF, and inverting it gives 0xFFFFFF00.
    const std::uint32_t mask = *prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> *prefix);
    // contains() compares the masked address with the network, so a network with host bits set
    // could never match.
    if ((address & ~mask) != 0) {
        return std::nullopt;
    }
    return IPv4CIDR{address, mask};
}

DNSPolicy::DNSPolicy(const DNSPolicySettings& settings)
    : allowedNames_(normalizedSet(settings.allowedNames)),
      allowedQuerySuffixes_(normalizedSet(settings.allowedQuerySuffixes)),
      allowedCNAMESuffixes_(normalizedSet(settings.allowedCNAMESuffixes)),
      allowsAnyCNAMEFollowUp_(settings.allowsAnyCNAMEFollowUp),
      requiresIPv4CIDRMatch_(!settings.allowedIPv4CIDRs.empty()),
      allowsAnyQuery_(settings.allowsAnyQuery),
      rejectNonmatchingIPv4_(settings.rejectNonmatchingIPv4),
      maxTTLSeconds_(settings.maxTTLSeconds),
      maxCNAMEHops_(settings.maxCNAMEHops),
      identity_(settings.identity) {
    for (const auto& text : settings.allowedIPv4CIDRs) {
        if (const auto cidr = parseIPv4CIDR(text)) {
            allowedIPv4CIDRs_.push_back(*cidr);
        }
    }
}

bool DNSPolicy::allows(std::string_view name) const {
    if (allowsAnyQuery_) {
        return true;
    }
    const std::string normalized = normalizedDNSName(name);
    return allowedNames_.find(std::string_view(normalized)) != allowedNames_.end() ||
           nameOrSuffixIn(allowedQuerySuffixes_, normalized);
}

bool DNSPolicy::allowsCNAME(std::string_view target) const {
    if (allowsAnyCNAMEFollowUp_) {
        return true;
    }
    const std::string normalized = normalizedDNSName(target);
    // allows() normalises once more, which changes nothing on a name already normalised.
    return allows(normalized) || nameOrSuffixIn(allowedCNAMESuffixes_, normalized);
}

bool DNSPolicy::rangesContain(std::uint32_t address) const {
    // With no ranges stored this is false for every address; requiresIPv4CIDRMatch() tells whether
    // that matters.
    return std::any_of(allowedIPv4CIDRs_.begin(), allowedIPv4CIDRs_.end(),
                       [&](const IPv4CIDR& range) { return range.contains(address); });
}

}  // namespace vesk::dnsgate
