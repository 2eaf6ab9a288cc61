/*
 * Renders a JSON value tree as canonical text and compares such trees. The private serialize walks
 * the variant recursively and appends to one string shared by the whole tree. Objects hold their
 * members in insertion order; they are sorted only while rendering, with keyPrecedes as the
 * comparator, and equality ignores their order too. Keys are found by linear search, both when
 * setting a member and when comparing objects.
 */
#include "VeskCore/signed-profiles/JCSValue.hpp"

#include <algorithm>
#include <charconv>

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk::SignedProfilePack {
namespace {

void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    // Working on bytes is working on scalars here: every escaped scalar is
    // ASCII, and the bytes of a multi-byte UTF-8 sequence are all 0x80 or above.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            case 0x22: out += "\\\""; break;
            case 0x5C: out += "\\\\"; break;
            default:
                if (byte < 0x20) {
                    // The two digits are the high and the low half of the byte: 0x1F gives 1 and
                    // f, so the escape ends in 001f.
                    out += "\\u00";
                    out.push_back(hex[byte >> 4]);
                    out.push_back(hex[byte & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
}

void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    appendEscaped(out, text);
    out.push_back('"');
}

// The next UTF-16 code unit of a UTF-8 text; `pending` holds the low
// surrogate of a scalar above U+FFFF until it is taken.
char16_t nextUnit(std::string_view text, std::size_t& pos, char16_t& pending) {
    // Zero can stand for "nothing pending" because a low surrogate is at least 0xDC00.
    if (pending != 0) {
        const char16_t unit = pending;
        pending = 0;
        return unit;
    }
    const char32_t scalar = unicode::nextCodePoint(text, pos);
    if (scalar < 0x10000) return static_cast<char16_t>(scalar);
    const char32_t offset = scalar - 0x10000;
    // U+1F600 has offset 0xF600: the low ten bits, 0x200, give 0xDE00, and the rest, 0x3D, gives
    // 0xD83D.
    pending = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
    return static_cast<char16_t>(0xD800 + (offset >> 10));
}

}  // namespace

bool JCSValue::Object::operator==(const Object& other) const {
    // With equal sizes and unique keys, searching in one direction is enough: once each key here
    // is found there, the other side has no room for an extra one.
    if (members.size() != other.members.size()) return false;
    for (const auto& [key, value] : members) {
        const auto match = std::find_if(other.members.begin(), other.members.end(),
                                        [&](const auto& member) { return member.first == key; });
        if (match == other.members.end() || !(match->second == value)) return false;
    }
    return true;
}

JCSValue& JCSValue::set(std::string key, JCSValue value) {
    Object* object = std::get_if<Object>(&storage_);
    // On a value that is not an object this changes nothing and drops both arguments.
    if (object == nullptr) return *this;
    for (auto& member : object->members) {
        if (member.first == key) {
            member.second = std::move(value);
            return *this;
        }
    }
    object->members.emplace_back(std::move(key), std::move(value));
    return *this;
}

// Comparing bytes would give another order: U+FF61 starts with 0xEF in UTF-8 and U+1F600 with
// 0xF0, but in UTF-16 the surrogate 0xD83D comes before 0xFF61.
bool JCSValue::keyPrecedes(std::string_view a, std::string_view b) {
    std::size_t posA = 0;
    std::size_t posB = 0;
    char16_t pendingA = 0;
    char16_t pendingB = 0;
    while (true) {
        // A key has ended only when no low surrogate is waiting either; otherwise a key whose last
        // scalar lies above U+FFFF would lose its second unit.
        const bool endA = posA >= a.size() && pendingA == 0;
        const bool endB = posB >= b.size() && pendingB == 0;
        if (endA || endB) return endA && !endB;  // a proper prefix sorts first
        const char16_t unitA = nextUnit(a, posA, pendingA);
        const char16_t unitB = nextUnit(b, posB, pendingB);
        if (unitA != unitB) return unitA < unitB;
    }
}

std::string JCSValue::escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

std::string JCSValue::serialized() const {
    std::string out;
    serialize(out);
    return out;
}

void JCSValue::serialize(std::string& out) const {
    if (const auto* text = std::get_if<std::string>(&storage_)) {
        appendQuoted(out, *text);
    } else if (const auto* integer = std::get_if<std::int64_t>(&storage_)) {
        // The longest value, -9223372036854775808, takes 20 characters, so to_chars always has
        // room and no terminator is needed.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, *integer);
        out.append(buffer, result.ptr);
    } else if (const auto* flag = std::get_if<bool>(&storage_)) {
        out += *flag ? "true" : "false";
    } else if (const auto* array = std::get_if<Array>(&storage_)) {
        out.push_back('[');
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (i > 0) out.push_back(',');
            (*array)[i].serialize(out);
        }
        out.push_back(']');
    } else if (const auto* object = std::get_if<Object>(&storage_)) {
        // Sorting pointers leaves the stored order alone, as a const method must, and copies no
        // subtrees.
        std::vector<const std::pair<std::string, JCSValue>*> members;
        members.reserve(object->members.size());
        for (const auto& member : object->members) members.push_back(&member);
        std::sort(members.begin(), members.end(), [](const auto* x, const auto* y) { return keyPrecedes(x->first, y->first); });
        out.push_back('{');
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) out.push_back(',');
            appendQuoted(out, members[i]->first);
            out.push_back(':');
            members[i]->second.serialize(out);
        }
        out.push_back('}');
    }
}

}  // namespace vesk::SignedProfilePack
