/*
 * Reduces texts, byte buffers and field lists to one comparable form, the hex text of their
 * SHA-256 digest. A field list is first flattened by fieldPreimage, then takes the same path as
 * any other text.
 */
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk::StableHash {

std::string hexDigest(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (std::uint8_t byte : digest) {
        // High nibble first, so 0xAB becomes "ab" and 0x0F keeps its leading zero.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xF]);
    }
    return text;
}

bool isHexDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string hashString(std::string_view text) { return hexDigest(Sha256::digest(text)); }

std::string sha256Hex(std::span<const std::uint8_t> bytes) { return hexDigest(Sha256::digest(bytes)); }

std::string fieldPreimage(const std::vector<std::string>& fields) {
    std::string preimage;
    // Without the counts, {"a|b"} and {"a", "b"} would both flatten to "a|b"; with them they give
    // "3:a|b" and "1:a|1:b".
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) preimage.push_back('|');
        preimage += std::to_string(fields[i].size());
        preimage.push_back(':');
        preimage += fields[i];
    }
    return preimage;
}

std::string hashFields(const std::vector<std::string>& fields) { return hashString(fieldPreimage(fields)); }

}  // namespace vesk::StableHash
