/*
 * Orders texts by comparing a derived key for each of them. A single comparison derives both keys
 * anew, while the list sort derives each key once, sorts indices by key and then moves the texts
 * into place.
 */
#include "VeskCore/foundations/ProfileTextOrder.hpp"

#include <algorithm>
#include <numeric>

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk::profileText {

std::string sortKey(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Malformed UTF-8 is keyed by its raw bytes, so it still has a definite place in the order.
    if (ascii || !unicode::isValidUtf8(text)) return std::string(text);
    return unicode::nfc(text);
}

// UTF-8 byte order is code point order, so the keys compare as bytes.
bool precedes(std::string_view a, std::string_view b) { return sortKey(a) < sortKey(b); }

bool equivalent(std::string_view a, std::string_view b) { return sortKey(a) == sortKey(b); }

void sort(std::vector<std::string>& texts) {
    std::vector<std::string> keys;
    keys.reserve(texts.size());
    for (const std::string& text : texts) keys.push_back(sortKey(text));
    std::vector<std::size_t> order(texts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
    std::vector<std::string> sorted;
    sorted.reserve(texts.size());
    // Each index occurs once in the order, so no text is moved from twice.
    for (std::size_t index : order) sorted.push_back(std::move(texts[index]));
    texts = std::move(sorted);
}

}  // namespace vesk::profileText
