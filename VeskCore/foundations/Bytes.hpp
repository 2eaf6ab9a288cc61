#pragma once
// A byte buffer. Distinct from a list of small integers so that the codec
// writes it as base64 text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct Bytes : std::vector<std::uint8_t> {
    using std::vector<std::uint8_t>::vector;
    Bytes() = default;
    explicit Bytes(std::vector<std::uint8_t> bytes) : std::vector<std::uint8_t>(std::move(bytes)) {}

    // Copied as bytes (a char-to-byte element loop is many times slower on
    // the quarter-mebibyte messages of an evidence transfer).
    static Bytes fromText(std::string_view text) {
        const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
        return Bytes(begin, begin + text.size());
    }
    std::string_view asText() const { return {reinterpret_cast<const char*>(data()), size()}; }
    std::span<const std::uint8_t> span() const { return {data(), size()}; }
};

// The bytes of a text, for the functions that take byte spans.
inline std::span<const std::uint8_t> byteSpan(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vesk
