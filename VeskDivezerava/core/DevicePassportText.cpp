/*
 * Both display functions pass their input through nonEmptyDeviceValue first, so the later steps
 * work on trimmed text that has at least one byte.
 */
#include "VeskDivezerava/core/DevicePassportText.hpp"

#include <vector>

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk {

std::optional<std::string> nonEmptyDeviceValue(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> displayProductType(const std::optional<std::string>& text) {
    auto trimmed = nonEmptyDeviceValue(text);
    if (!trimmed) return std::nullopt;
    for (std::string_view prefix : {"iPhone", "iPad", "iPod"}) {
        if (!trimmed->starts_with(prefix)) continue;
        const std::string rest = trimmed->substr(prefix.size());
        // The empty check must precede front(); a bare "iPhone" or "iPad Pro" fails the digit test
        // and stays unchanged.
        if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') return std::string(prefix) + " " + rest;
    }
    return trimmed;
}

std::optional<std::string> compactHardwareSerialSuffix(const std::optional<std::string>& text) {
    auto trimmed = nonEmptyDeviceValue(text);
    if (!trimmed) return std::nullopt;
    // Byte offsets where code points begin, so the cut below can't split a multi-byte character.
    std::vector<std::size_t> starts;
    for (std::size_t position = 0; position < trimmed->size();) {
        starts.push_back(position);
        unicode::nextCodePoint(*trimmed, position);
    }
    if (starts.size() < 5) return trimmed;
    // For "ABCDEFG", starts holds 0 to 6, and starts[7 - 4] is 3, giving "…DEFG".
    return "\u2026" + trimmed->substr(starts[starts.size() - 4]);
}

}  // namespace vesk
