#pragma once
// The value checks that a local policy profile passes before and after it is
// signed: the pre-sign freeze, asset readiness and the evidence gates that
// re-check their reports all judge profile texts with these one definitions.
// Each answers true or false and never fails; a false answer becomes one
// blocker of the calling evaluator.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorProfileEffect.hpp"

namespace vesk::LocalProfileValueChecks {

// A reference that names something real: not empty, not padded, no line feed,
// and no "PLACEHOLDER" or "REVIEW_REQUIRED" in its upper-case form. Angle
// brackets and inner spaces are accepted.
bool isUsableReference(std::string_view text);

// A name for people: not blank, not padded, no line feed.
bool isUsableHumanName(std::string_view text);

// Version 1 or above and an identifier of 3 to 80 characters of a-z, 0-9 and
// "-", not starting with "-" (one final line terminator is tolerated).
bool isValidProfileIdentity(std::string_view profileID, std::int64_t version);

// True when the inclusive address range touches 0.0.0.0/8, 127.0.0.0/8,
// 169.254.0.0/16, 224.0.0.0/4 or 240.0.0.0/4.
bool overlapsProhibitedIPv4Range(std::uint32_t lower, std::uint32_t upper);

// A network "a.b.c.d/p" with prefix 8 to 32, no host bits set, clear of the
// prohibited blocks.
bool isSafeCIDR(std::string_view text);

// A resolver address: the "."-separated pieces that read as decimal integers
// must be exactly four octets of an address outside the prohibited blocks;
// other pieces are skipped. An entry holding "," is refused, because the
// signing tool's argument list joins the addresses with ",".
bool isUsableResolverIPv4(std::string_view text);

// A lower-case DNS suffix of two or more labels of a-z, 0-9 and "-", not
// padded, not starting or ending with "." and not under ".local".
bool isSafeDomainSuffix(std::string_view text);

// The bounds of a local policy: DNS enforcement, IPv4 limited to the listed
// networks, IPv6 blocked, and 1 to 32 networks, 1 to 8 resolvers and 1 to 32
// domain suffixes.
bool hasLocalPolicyBounds(DNSRole dnsRole, bool allowsAllIPv4, bool ipv6Blocked,
                          const std::vector<std::string>& selectedCIDRs,
                          const std::vector<std::string>& resolverAddresses,
                          const std::vector<std::string>& domainSuffixes);

// True when every entry passes `check`; the scan stops at the first that fails.
bool everyEntryPasses(const std::vector<std::string>& list, bool (*check)(std::string_view));

}  // namespace vesk::LocalProfileValueChecks
