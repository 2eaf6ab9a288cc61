/*
 * Checks the shape of the text by hand, then leaves conversion and the 64-bit range check to
 * from_chars.
 */
#include "VeskCore/foundations/DecimalInteger.hpp"

#include <charconv>

namespace vesk {

std::optional<std::int64_t> decimalInteger(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Catches empty text and a lone sign alike, so text.front() below has a character to read.
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes a leading "-" but not a "+".
    const std::string_view parsed = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    // "9223372036854775808" passes the digit loop and is refused here, as out of range.
    if (error != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
    return value;
}

}  // namespace vesk
