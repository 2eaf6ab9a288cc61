#pragma once
// The digests and shape rules every helper lifecycle record uses. A digest is
// SHA-256 over length-framed fields (each field's UTF-8 byte count as eight
// big-endian bytes, then its bytes); every list names its field count, which
// the compiler checks, so a field dropped from a list cannot go unnoticed.

#include <string>
#include <string_view>

#include "VeskCore/foundations/LengthFraming.hpp"

namespace vesk {

namespace HelperLifecycleDigest {

// The length-framed digest of `fields`, in order.
template <class Range>
std::string hash(const Range& fields) {
    LengthFraming framing;
    for (const auto& field : fields) framing.field(field);
    return framing.sha256Hex();
}

// The length-framed bytes of exactly `Count` fields; a list of another length does not compile.
template <std::size_t Count, class... Fields>
LengthFraming framingOf(const Fields&... fields) {
    static_assert(sizeof...(Fields) == Count, "the field list has another length than its format fixes");
    LengthFraming framing;
    (framing.field(std::string_view(fields)), ...);
    return framing;
}

// The digest of exactly `Count` fields.
template <std::size_t Count, class... Fields>
std::string hashOf(const Fields&... fields) {
    return framingOf<Count>(fields...).sha256Hex();
}

// The count-colon digest of exactly `Count` fields (execution evidence records and payloads).
template <std::size_t Count, class... Fields>
std::string countColonHashOf(const Fields&... fields) {
    static_assert(sizeof...(Fields) == Count, "the field list has another length than its format fixes");
    CountColonFraming framing;
    (framing.field(std::string_view(fields)), ...);
    return framing.sha256Hex();
}

// Exactly 64 of "0"-"9" and "a"-"f".
bool isDigest(std::string_view text);
// 1 to 128 bytes of ASCII letters, digits, "-", "." and "_".
bool isToken(std::string_view text);

}  // namespace HelperLifecycleDigest

}  // namespace vesk
