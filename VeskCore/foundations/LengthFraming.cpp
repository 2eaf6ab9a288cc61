/*
 * Appends framed bytes to one growing string and hashes that string on request; each builder call
 * returns the object itself, so calls chain and their order is the order of the preimage.
 */
#include "VeskCore/foundations/LengthFraming.hpp"

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {

LengthFraming& LengthFraming::raw(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
}

LengthFraming& LengthFraming::field(std::string_view text) {
    u64(text.size());
    bytes_.append(text);
    return *this;
}

LengthFraming& LengthFraming::u64(std::uint64_t value) {
    // The shift runs 56, 48, down to 0, so the highest byte goes first whatever the host's byte
    // order: 2 becomes seven 00 bytes, then 02.
    for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<char>((value >> shift) & 0xFF));
    return *this;
}

LengthFraming& LengthFraming::decimal(std::uint64_t value) { return field(std::to_string(value)); }

LengthFraming& LengthFraming::decimal(std::int64_t value) { return field(std::to_string(value)); }

std::string LengthFraming::sha256Hex() const { return StableHash::sha256Hex(byteSpan(bytes_)); }

CountColonFraming& CountColonFraming::field(std::string_view text) {
    bytes_.append(std::to_string(text.size()));
    bytes_.push_back(':');
    bytes_.append(text);
    bytes_.push_back('\0');
    return *this;
}

std::string CountColonFraming::sha256Hex() const { return StableHash::sha256Hex(byteSpan(bytes_)); }

}  // namespace vesk
