#include "VeskCore/foundations/Base64.hpp"

#include <array>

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

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    // Evidence blocks of a quarter mebibyte pass through here: the output is
    // sized once and written by index rather than grown a character at a time.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    char* cursor = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        *cursor++ = alphabet[(n >> 18) & 63];
        *cursor++ = alphabet[(n >> 12) & 63];
        *cursor++ = alphabet[(n >> 6) & 63];
        *cursor++ = alphabet[n & 63];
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
    for (std::size_t i = 0; i < lastGroup; i += 4) {
        const int a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
        if ((a | b | c | d) < 0) return std::nullopt;
        const auto n = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
        cursor[0] = static_cast<std::uint8_t>(n >> 16);
        cursor[1] = static_cast<std::uint8_t>(n >> 8);
        cursor[2] = static_cast<std::uint8_t>(n);
        cursor += 3;
    }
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
