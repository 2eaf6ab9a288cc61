#pragma once
// One definition of the IPv4 texts that policies may name: networks in CIDR
// notation, resolver addresses and domain suffixes. The local-network and
// service-allowlist runtime policies and signed profile verification all judge
// profile content with these, so a network accepted by one is accepted by all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {

struct IPv4NetworkChecks {
    // The 32-bit address of a dotted quad: exactly four "."-separated pieces,
    // each one or more ASCII digits (leading zeros allowed) of value 0...255.
    static std::optional<std::uint32_t> dottedQuadAddress(std::string_view text);
    // The dotted quad "a.b.c.d" of an address in host order, without leading zeros.
    static std::string dottedQuadText(std::uint32_t address);

    // True when the inclusive range lower...upper touches 0.0.0.0/8,
    // 127.0.0.0/8, 169.254.0.0/16 or 224.0.0.0...255.255.255.255.
    static bool overlapsProhibitedIPv4Range(std::uint32_t lower, std::uint32_t upper);

    // A network "a.b.c.d/p" with prefix 8...32, no host bits set, clear of the
    // prohibited ranges.
    static bool isSafeCIDR(std::string_view text);
    // The first and last address of a safe CIDR; absent for any other text.
    static std::optional<std::pair<std::uint32_t, std::uint32_t>> safeCIDRRange(std::string_view text);

    // A single dotted-quad address outside the prohibited ranges.
    static bool isUsableResolverIPv4(std::string_view text);

    // A dotted-quad address inside 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
    static bool isRFC1918IPv4(std::string_view text);

    // A safe CIDR that lies wholly inside one RFC 1918 block.
    static bool isBuiltInRFC1918CIDR(std::string_view text);

    // A lowercase DNS suffix of two or more labels of [a-z0-9-], without
    // surrounding white space, leading or trailing dot, and not under ".local".
    static bool isSafeDomainSuffix(std::string_view text);
};

}  // namespace vesk
