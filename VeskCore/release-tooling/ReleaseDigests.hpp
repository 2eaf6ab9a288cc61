#pragma once
// The two field digests of the release gates, each rendered as 64 lowercase
// hexadecimal digits. Callers build the field list and check its length
// against the format's count.

#include <span>
#include <string>
#include <string_view>

namespace vesk::release {

// Each field as its 64-bit big-endian byte count and its bytes, nothing
// between them; an empty list hashes the empty byte string.
std::string lengthFramedSHA256(std::span<const std::string_view> fields);
std::string lengthFramedSHA256(std::span<const std::string> fields);

// The fields joined by the unit separator U+001F, unescaped: the format's
// peers join the same way, so a field holding U+001F is hashed as it stands.
std::string unitSeparatedSHA256(std::span<const std::string> fields);

}  // namespace vesk::release
