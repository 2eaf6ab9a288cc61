#include "VeskCore/foundations/Base64.hpp"

#include <array>
#include <cstring>

namespace vesk::base64 {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decodingTable() {
    std::array<int, 256> table{};
    for (int& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}
constexpr auto table = decodingTable();

// The two characters of every 12 bits, so that a group of three bytes takes
// two lookups rather than four.
constexpr std::array<std::array<char, 2>, 4096> pairTable() {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {alphabet[i >> 6], alphabet[i & 63]};
    return pairs;
}
constexpr auto pairs = pairTable();

// A character's value at one of the four places of a group, already shifted
// there. A character outside the alphabet sets a bit above a group's 24, so
// that one test after the whole text finds any.
constexpr std::uint32_t invalidBit = 1u << 24;
constexpr std::array<std::uint32_t, 256> placedTable(int shift) {
    std::array<std::uint32_t, 256> placed{};
    for (std::size_t c = 0; c < placed.size(); ++c)
        placed[c] = table[c] < 0 ? invalidBit : static_cast<std::uint32_t>(table[c]) << shift;
    return placed;
}
constexpr auto placed0 = placedTable(18);
constexpr auto placed1 = placedTable(12);
constexpr auto placed2 = placedTable(6);
constexpr auto placed3 = placedTable(0);

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    // Evidence blocks of a quarter mebibyte pass through here: the output is
    // sized once and written by index rather than grown a character at a time.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    char* cursor = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        std::memcpy(cursor, pairs[n >> 12].data(), 2);
        std::memcpy(cursor + 2, pairs[n & 0xFFF].data(), 2);
        cursor += 4;
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t n = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        *cursor++ = alphabet[(n >> 18) & 63];
        *cursor++ = alphabet[(n >> 12) & 63];
        if (rest == 2) *cursor = alphabet[(n >> 6) & 63];
    }
    return out;
}

std::optional<Bytes> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return Bytes();
    // Every group but the last holds four alphabet characters and three
    // bytes; they are decoded into an output sized once. The last group may
    // end in padding, and its unused bits must be zero.
    const std::size_t groups = text.size() / 4;
    const std::size_t lastGroup = (groups - 1) * 4;
    const int padding = text[lastGroup + 3] != '=' ? 0 : text[lastGroup + 2] == '=' ? 2 : 1;
    Bytes out((groups - 1) * 3 + static_cast<std::size_t>(3 - padding));
    std::uint8_t* cursor = out.data();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint32_t invalid = 0;
    for (std::size_t i = 0; i < lastGroup; i += 4) {
        const std::uint32_t n = placed0[in[i]] | placed1[in[i + 1]] | placed2[in[i + 2]] | placed3[in[i + 3]];
        invalid |= n;
        cursor[0] = static_cast<std::uint8_t>(n >> 16);
        cursor[1] = static_cast<std::uint8_t>(n >> 8);
        cursor[2] = static_cast<std::uint8_t>(n);
        cursor += 3;
    }
    if ((invalid & invalidBit) != 0) return std::nullopt;
    int values[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4 - padding; ++j) {
        values[j] = table[in[lastGroup + static_cast<std::size_t>(j)]];
        if (values[j] < 0) return std::nullopt;
    }
    const auto n = static_cast<std::uint32_t>((values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3]);
    if ((padding == 2 && (n & 0xFFFF) != 0) || (padding == 1 && (n & 0xFF) != 0)) return std::nullopt;
    cursor[0] = static_cast<std::uint8_t>(n >> 16);
    if (padding < 2) cursor[1] = static_cast<std::uint8_t>(n >> 8);
    if (padding < 1) cursor[2] = static_cast<std::uint8_t>(n);
    return out;
}

}  // namespace vesk::base64
