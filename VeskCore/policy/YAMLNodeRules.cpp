#include "VeskCore/policy/YAMLNodeRules.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "VeskCore/foundations/DecimalInteger.hpp"
#include "VeskCore/foundations/ProfileTextOrder.hpp"

namespace vesk::yamlText {
namespace {

using Mapping = ProfilePackRawValue::Mapping;

bool asciiKeys(const Mapping& entries) {
    for (const auto& entry : entries)
        for (char c : entry.key)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// A key's first eight bytes (zeros past its end) as a number that orders as
// the bytes do: keys whose numbers differ are in that order; keys whose
// numbers are equal need the whole comparison.
std::uint64_t leadingBytes(std::string_view key) {
    unsigned char bytes[8] = {};
    if (!key.empty()) std::memcpy(bytes, key.data(), std::min<std::size_t>(key.size(), sizeof bytes));
    std::uint64_t value = 0;
    for (unsigned char byte : bytes) value = (value << 8) | byte;
    return value;
}

// Moves every entry to the place `order` gives it (order[i] is the old
// position of the entry that goes to position i), one cycle at a time, so
// each entry moves about once.
void permuteEntries(Mapping& entries, std::span<std::uint32_t> order) {
    for (std::uint32_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        ProfilePackRawMappingEntry held = std::move(entries[start]);
        std::uint32_t at = start;
        while (order[at] != start) {
            const std::uint32_t from = order[at];
            entries[at] = std::move(entries[from]);
            order[at] = at;
            at = from;
        }
        entries[at] = std::move(held);
        order[at] = at;
    }
}

// One value per entry of a mapping: on the stack for the small mappings most
// are, on the heap for the others.
template <class T>
class PerEntry {
public:
    static constexpr std::size_t onStack = 32;
    explicit PerEntry(std::size_t count) : count_(count) {
        if (count > onStack) large_.resize(count);
    }
    std::span<T> values() { return count_ > onStack ? std::span<T>(large_) : std::span<T>(small_.data(), count_); }

private:
    std::size_t count_;
    std::array<T, onStack> small_;
    std::vector<T> large_;
};

// Sorts positions rather than entries (an entry is a key and a whole value),
// stably by `less`, then moves each entry about once. Most mappings are
// small, and get an insertion sort with no buffer.
template <class Less>
void sortByPositions(Mapping& entries, Less less) {
    PerEntry<std::uint32_t> positions(entries.size());
    const std::span<std::uint32_t> order = positions.values();
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    if (order.size() > PerEntry<std::uint32_t>::onStack) {
        std::stable_sort(order.begin(), order.end(), less);
    } else {
        for (std::size_t i = 1; i < order.size(); ++i) {
            const std::uint32_t moving = order[i];
            std::size_t j = i;
            for (; j > 0 && less(moving, order[j - 1]); --j) order[j] = order[j - 1];
            order[j] = moving;
        }
    }
    permuteEntries(entries, order);
}

}  // namespace

ProfilePackRawValue plainScalarValue(std::string_view text) {
    if (text == "true") return ProfilePackRawValue::boolean(true);
    if (text == "false") return ProfilePackRawValue::boolean(false);
    if (text == "null" || text == "Null" || text == "NULL" || text == "~") return ProfilePackRawValue::null();
    // Most plain scalars are words: only a sign or a digit can start an integer.
    if (!text.empty() && (text[0] == '+' || text[0] == '-' || (text[0] >= '0' && text[0] <= '9')))
        if (auto integer = decimalInteger(text)) return ProfilePackRawValue::integer(*integer);
    return ProfilePackRawValue::string(std::string(text));
}

void sortMappingEntries(Mapping& entries) {
    if (entries.size() < 2) return;
    if (asciiKeys(entries)) {
        // For ASCII keys the composed form is the key itself: byte order.
        // Documents written in key order need no sort.
        const auto byKey = [](const auto& a, const auto& b) { return a.key < b.key; };
        if (std::is_sorted(entries.begin(), entries.end(), byKey)) return;
        // Keys compare by their first eight bytes first, most often alone.
        PerEntry<std::uint64_t> leading(entries.size());
        const std::span<std::uint64_t> heads = leading.values();
        for (std::size_t i = 0; i < entries.size(); ++i) heads[i] = leadingBytes(entries[i].key);
        sortByPositions(entries, [&](std::uint32_t x, std::uint32_t y) {
            return heads[x] != heads[y] ? heads[x] < heads[y] : entries[x].key < entries[y].key;
        });
        return;
    }
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) keys.push_back(profileText::sortKey(entry.key));
    sortByPositions(entries, [&](std::uint32_t x, std::uint32_t y) { return keys[x] < keys[y]; });
}

}  // namespace vesk::yamlText
