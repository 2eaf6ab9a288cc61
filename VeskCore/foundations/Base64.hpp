#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Bytes.hpp"

namespace vesk::base64 {

// Padded standard base64 text of the bytes.
std::string encode(std::span<const std::uint8_t> bytes);

// Decodes strictly, so that one byte string has exactly one accepted text:
// no whitespace or line breaks, length a multiple of four, padding only at the
// end and only as needed, and zero bits after the last encoded byte.
std::optional<Bytes> decode(std::string_view text);

}  // namespace vesk::base64
