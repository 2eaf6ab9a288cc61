/*
 * Judges IPv4 networks, single addresses and domain suffixes given as text. Networks take one
 * path: the shape is tested first, then prefix and address are read, then host bits and prohibited
 * ranges are refused, which leaves either a parsed network or nothing. Single addresses skip the
 * shape test and go straight to the dotted-quad reader, which accepts longer runs of leading
 * zeros. Nothing is stored between calls, and unfit text gives false or an absent value.
 */
#include "VeskCore/contract/IPv4NetworkChecks.hpp"

#include <array>

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk {
namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal value of a non-empty run of ASCII digits, capped so that long runs
// of leading zeros still read correctly and large values cannot overflow.
std::optional<std::uint32_t> digitsValue(std::string_view text, std::uint32_t maximum) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!isAsciiDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so value is at most maximum before the next multiplication and
        // cannot overflow 64 bits. With a maximum of 255, "0255" passes and "256" stops at its
        // third digit.
        if (value > maximum) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The shape "ddd.ddd.ddd.ddd/pp": four runs of one to three digits and a
// prefix of 0...32 written without leading zeros (only "0" itself may start
// with 0).
bool hasCIDRShape(std::string_view text) {
    std::size_t pos = 0;
    for (int octet = 0; octet < 4; ++octet) {
        std::size_t digits = 0;
        // A fourth digit is still counted, so that "1234" is refused for its length below. Values
        // are not judged here: "999" has the right shape and fails later in dottedQuadAddress.
        while (pos < text.size() && isAsciiDigit(text[pos]) && digits < 4) {
            ++pos;
            ++digits;
        }
        if (digits < 1 || digits > 3) return false;
        const char separator = octet < 3 ? '.' : '/';
        if (pos >= text.size() || text[pos] != separator) return false;
        ++pos;
    }
    const std::string_view prefix = text.substr(pos);
    if (prefix.size() == 1) return isAsciiDigit(prefix[0]);
    if (prefix.size() != 2 || !isAsciiDigit(prefix[1])) return false;
    if (prefix[0] == '1' || prefix[0] == '2') return true;
    return prefix[0] == '3' && prefix[1] <= '2';
}

struct Network {
    std::uint32_t address;
    std::uint32_t prefix;
};

// A CIDR text that passes every safety rule, read into its parts.
std::optional<Network> safeNetwork(std::string_view text) {
    if (!hasCIDRShape(text)) return std::nullopt;
    const std::size_t slash = text.find('/');
    const auto prefix = digitsValue(text.substr(slash + 1), 32);
    if (!prefix || *prefix < 8) return std::nullopt;
    const auto address = IPv4NetworkChecks::dottedQuadAddress(text.substr(0, slash));
    if (!address) return std::nullopt;
    const std::uint32_t hostMask = *prefix == 32 ? 0 : (0xFFFFFFFFu >> *prefix);
    if ((*address & hostMask) != 0) return std::nullopt;
    if (IPv4NetworkChecks::overlapsProhibitedIPv4Range(*address, *address | hostMask)) return std::nullopt;
    return Network{*address, *prefix};
}

bool isRFC1918(std::uint32_t address) {
    const std::uint32_t first = address >> 24;
    const std::uint32_t second = (address >> 16) & 0xFF;
    return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

}  // namespace

std::string IPv4NetworkChecks::dottedQuadText(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<std::uint32_t> IPv4NetworkChecks::dottedQuadAddress(std::string_view text) {
    std::uint32_t address = 0;
    std::size_t start = 0;
    for (int piece = 0; piece < 4; ++piece) {
        const std::size_t dot = text.find('.', start);
        const bool last = piece == 3;
        // Exactly four pieces: three dots, none after the fourth piece.
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const std::string_view part = text.substr(start, last ? std::string_view::npos : dot - start);
        const auto value = digitsValue(part, 255);
        if (!value) return std::nullopt;
        address = (address << 8) | *value;
        // After the fourth piece dot is npos and this wraps to 0, but the loop ends before start
        // is read again.
        start = dot + 1;
    }
    return address;
}

// Expects lower <= upper. Two inclusive ranges meet when each begins no later than the other ends,
// so a range that encloses a prohibited one is caught even if neither of its ends lies inside.
bool IPv4NetworkChecks::overlapsProhibitedIPv4Range(std::uint32_t lower, std::uint32_t upper) {
    struct Range {
        std::uint32_t first;
        std::uint32_t last;
    };
    static constexpr std::array<Range, 4> prohibited{{
        {0x00000000u, 0x00FFFFFFu},  // 0.0.0.0/8
        {0x7F000000u, 0x7FFFFFFFu},  // 127.0.0.0/8
        {0xA9FE0000u, 0xA9FEFFFFu},  // 169.254.0.0/16
        {0xE0000000u, 0xFFFFFFFFu},  // 224.0.0.0/4 and 240.0.0.0/4
    }};
    for (const Range& range : prohibited)
        if (lower <= range.last && upper >= range.first) return true;
    return false;
}

bool IPv4NetworkChecks::isSafeCIDR(std::string_view text) { return safeNetwork(text).has_value(); }

std::optional<std::pair<std::uint32_t, std::uint32_t>> IPv4NetworkChecks::safeCIDRRange(std::string_view text) {
    const auto network = safeNetwork(text);
    if (!network) return std::nullopt;
    const std::uint32_t hostMask = network->prefix == 32 ? 0 : (0xFFFFFFFFu >> network->prefix);
    return std::pair{network->address, network->address | hostMask};
}

bool IPv4NetworkChecks::isUsableResolverIPv4(std::string_view text) {
    const auto address = dottedQuadAddress(text);
    return address && !overlapsProhibitedIPv4Range(*address, *address);
}

bool IPv4NetworkChecks::isRFC1918IPv4(std::string_view text) {
    const auto address = dottedQuadAddress(text);
    return address && isRFC1918(*address);
}

bool IPv4NetworkChecks::isBuiltInRFC1918CIDR(std::string_view text) {
    const auto network = safeNetwork(text);
    if (!network) return false;
    const std::uint32_t first = network->address >> 24;
    const std::uint32_t second = (network->address >> 16) & 0xFF;
    if (first == 10) return network->prefix >= 8;
    if (first == 172 && second >= 16 && second <= 31) return network->prefix >= 12;
    if (first == 192 && second == 168) return network->prefix >= 16;
    return false;
}

bool IPv4NetworkChecks::isSafeDomainSuffix(std::string_view text) {
    const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(text);
    // Trimming only detects outer white space: text that would get shorter is refused, not
    // repaired.
    if (trimmed.empty() || trimmed.size() != text.size()) return false;
    if (text.starts_with('.') || text.ends_with('.') || text.ends_with(".local")) return false;
    // Two or more non-empty labels of lowercase ASCII letters, digits and "-";
    // an uppercase letter or any other character refuses the suffix.
    std::size_t labels = 1;
    std::size_t labelLength = 0;
    for (char c : text) {
        if (c == '.') {
            if (labelLength == 0) return false;
            ++labels;
            labelLength = 0;
        } else if ((c >= 'a' && c <= 'z') || isAsciiDigit(c) || c == '-') {
            ++labelLength;
        } else {
            return false;
        }
    }
    // Other labels are checked when their dot is met; the last has none after it and is checked
    // here. A single label such as "example" is not enough.
    return labels >= 2 && labelLength > 0;
}

}  // namespace vesk
