// The first byte picks the format (even: JSON, odd: YAML; so seeds may begin
// with "j" or "y"), the rest is the document. Any bytes: the reader returns a
// tree or one code, in bounded time and memory, and every mapping it returns
// is sorted. A JSON text it accepts is one the codec's parser accepts too,
// with a tree that agrees: the same strings, booleans, nulls and 64-bit
// integers, every other number as a string holding its token, and the same
// members once ordered alike.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/ProfileTextOrder.hpp"
#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"

namespace {

using vesk::ProfilePackRawValue;
using Kind = ProfilePackRawValue::Kind;
namespace json = vesk::json;

void require(bool condition) {
    if (!condition) std::abort();
}

void requireSorted(const ProfilePackRawValue& value) {
    if (const auto* items = value.asSequence()) {
        for (const auto& item : *items) requireSorted(item);
    } else if (const auto* entries = value.asMapping()) {
        for (std::size_t i = 0; i < entries->size(); ++i) {
            if (i > 0) require(!vesk::profileText::precedes((*entries)[i].key, (*entries)[i - 1].key));
            requireSorted((*entries)[i].value);
        }
    }
}

// A number the codec read as something other than a 64-bit integer: the
// reader's string is the token, which reads back to the same number.
bool sameNumber(const std::string& token, const json::Value& number) {
    if (const auto* unsignedValue = number.asUnsigned()) {
        std::uint64_t parsed = 0;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), parsed);
        return error == std::errc() && end == token.data() + token.size() && parsed == *unsignedValue;
    }
    if (const auto* floating = number.asDouble()) return std::strtod(token.c_str(), nullptr) == *floating;
    return false;
}

bool agree(const ProfilePackRawValue& raw, const json::Value& value) {
    switch (raw.kind()) {
        case Kind::string:
            if (const auto* text = value.asString()) return *text == *raw.asString();
            return sameNumber(*raw.asString(), value);
        case Kind::integer: return value.asInteger() != nullptr && *value.asInteger() == *raw.asInteger();
        case Kind::boolean: return value.asBool() != nullptr && *value.asBool() == *raw.asBoolean();
        case Kind::null: return value.isNull();
        case Kind::sequence: {
            const auto* array = value.asArray();
            const auto& items = *raw.asSequence();
            if (array == nullptr || array->size() != items.size()) return false;
            for (std::size_t i = 0; i < items.size(); ++i)
                if (!agree(items[i], (*array)[i])) return false;
            return true;
        }
        case Kind::mapping: {
            const auto* object = value.asObject();
            const auto& entries = *raw.asMapping();
            if (object == nullptr || object->size() != entries.size()) return false;
            // The members in the reader's order: by composed key, stably.
            std::vector<std::size_t> order(object->size());
            std::iota(order.begin(), order.end(), std::size_t{0});
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return vesk::profileText::precedes((*object)[a].first, (*object)[b].first);
            });
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const auto& member = (*object)[order[i]];
                if (member.first != entries[i].key || !agree(entries[i].value, member.second)) return false;
            }
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto format = (data[0] & 1) == 0 ? vesk::ProfilePackSourceFormat::json : vesk::ProfilePackSourceFormat::yaml;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    auto decoded = vesk::ProfilePackSourceDecoder::decode(text, format);
    if (!decoded.ok()) return 0;
    requireSorted(*decoded);
    if (format == vesk::ProfilePackSourceFormat::json) {
        auto parsed = json::parse(text);
        require(parsed.ok());
        require(agree(*decoded, *parsed));
    }
    return 0;
}
