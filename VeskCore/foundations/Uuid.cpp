/*
 * Builds random UUID text from OpenSSL's random bytes, and checks the layout of UUID text without
 * looking at its version or variant digits.
 */
#include "VeskCore/foundations/Uuid.hpp"

#include <cstdint>
#include <cstdlib>
#include <openssl/rand.h>
#include <string_view>

namespace vesk {

std::string randomUuidString(UuidCase letterCase) {
    std::uint8_t bytes[16];
    // Identifiers name sessions and files; a predictable one is not acceptable.
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
    // Keeps the low four bits and sets the version digit to 4: 0xAB becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // Forces the top two bits to 10, so this digit is 8, 9, a or b.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    const char* digits = letterCase == UuidCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Counted in bytes; these give the character positions 8, 13, 18 and 23 that isUuidText
        // expects.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0xF]);
    }
    return text;
}

bool isUuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace vesk
