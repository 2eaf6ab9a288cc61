#include "VeskCore/profile-authoring/LocalProfileValueChecks.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "VeskCore/contract/IPv4NetworkChecks.hpp"
#include "VeskCore/foundations/DecimalInteger.hpp"
#include "VeskCore/foundations/FullMatchPattern.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk::LocalProfileValueChecks {
namespace {

bool isPadded(std::string_view text) { return unicode::trimWhitespaceAndNewlines(text).size() != text.size(); }

}  // namespace

bool isUsableReference(std::string_view text) {
    if (text.empty() || isPadded(text)) return false;
    if (text.find('\n') != std::string_view::npos) return false;
    const std::string upper = unicode::uppercased(text);
    return upper.find("PLACEHOLDER") == std::string::npos && upper.find("REVIEW_REQUIRED") == std::string::npos;
}

bool isUsableHumanName(std::string_view text) {
    if (unicode::trimWhitespaceAndNewlines(text).empty() || isPadded(text)) return false;
    return text.find('\n') == std::string_view::npos;
}

bool isValidProfileIdentity(std::string_view profileID, std::int64_t version) {
    if (version < 1) return false;
    static const FullMatchPattern identity("^[a-z0-9][a-z0-9-]{2,79}$");
    return identity.finds(profileID);
}

bool overlapsProhibitedIPv4Range(std::uint32_t lower, std::uint32_t upper) {
    return IPv4NetworkChecks::overlapsProhibitedIPv4Range(lower, upper);
}

bool isSafeCIDR(std::string_view text) { return IPv4NetworkChecks::isSafeCIDR(text); }

bool isUsableResolverIPv4(std::string_view text) {
    if (text.find(',') != std::string_view::npos) return false;
    std::vector<std::int64_t> octets;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view piece = text.substr(start, dot - start);
        if (!piece.empty()) {
            if (const auto value = decimalInteger(piece)) {
                octets.push_back(*value);
                if (octets.size() > 4) return false;
            }
        }
        start = dot + 1;
    }
    if (octets.size() != 4) return false;
    std::uint32_t address = 0;
    for (const std::int64_t octet : octets) {
        if (octet < 0 || octet > 255) return false;
        address = (address << 8) | static_cast<std::uint32_t>(octet);
    }
    return !overlapsProhibitedIPv4Range(address, address);
}

bool isSafeDomainSuffix(std::string_view text) { return IPv4NetworkChecks::isSafeDomainSuffix(text); }

bool hasLocalPolicyBounds(DNSRole dnsRole, bool allowsAllIPv4, bool ipv6Blocked,
                          const std::vector<std::string>& selectedCIDRs,
                          const std::vector<std::string>& resolverAddresses,
                          const std::vector<std::string>& domainSuffixes) {
    const auto countWithin = [](const std::vector<std::string>& list, std::size_t maximum) {
        return !list.empty() && list.size() <= maximum;
    };
    return dnsRole == DNSRole::enforcement && !allowsAllIPv4 && ipv6Blocked && countWithin(selectedCIDRs, 32) &&
           countWithin(resolverAddresses, 8) && countWithin(domainSuffixes, 32);
}

bool everyEntryPasses(const std::vector<std::string>& list, bool (*check)(std::string_view)) {
    for (const std::string& entry : list)
        if (!check(entry)) return false;
    return true;
}

}  // namespace vesk::LocalProfileValueChecks
