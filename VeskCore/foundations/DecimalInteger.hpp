#pragma once
// The one reading of a signed decimal integer in text: profile YAML scalars,
// DNS gate log fields and profile report values all count as a number by
// this rule, so no two readers disagree on "+7" or an out-of-range value.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk {

// An optional "+" or "-" and one or more ASCII digits, nothing else, within
// 64 bits: "+7", "007" and "-0" are integers; "1.5", "0x10", "1_000", " 1"
// and "9223372036854775808" are not.
std::optional<std::int64_t> decimalInteger(std::string_view text);

}  // namespace vesk
