#pragma once
// The system's one fixed identity of records, texts and byte buffers: the
// SHA-256 digest as 64 lowercase hexadecimal digits. Records are hashed over
// their stable JSON form (sorted keys, plain "/", ISO-8601 dates to the second).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Sha256.hpp"

namespace vesk::StableHash {

// The text form of a finished digest: each byte as two lowercase hex digits.
std::string hexDigest(const Sha256Digest& digest);

// True for the text form of a digest: exactly 64 characters of 0-9 and a-f.
bool isHexDigest(std::string_view text);

// SHA-256 of the text's UTF-8 bytes, as they are.
std::string hashString(std::string_view text);

// SHA-256 of the bytes.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

// SHA-256 of the field preimage: each field as its UTF-8 byte count, ":" and
// the field, joined by "|" (the count keeps the preimage unambiguous).
std::string hashFields(const std::vector<std::string>& fields);
std::string fieldPreimage(const std::vector<std::string>& fields);

// SHA-256 of the value's stable JSON form; fails with the encoder's error.
template <class T>
Result<std::string, json::EncodeError> hash(const T& value) {
    VESK_TRY(std::string text, json::encode(value, json::stableForm));
    return hashString(text);
}

}  // namespace vesk::StableHash
