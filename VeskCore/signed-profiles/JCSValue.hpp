#pragma once
// The canonical JSON value model of signed profiles and its byte-exact text:
// member order by UTF-16 code units, the fixed escape table, 64-bit integers
// in plain decimal, no whitespace. This writer is separate from the general
// JSON writer on purpose: signatures cover its exact bytes, so no change to
// the general writer may ever alter them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::SignedProfilePack {

class JCSValue {
public:
    using Array = std::vector<JCSValue>;
    // Members with unique keys; rendering orders them, so insertion order does not matter.
    using Members = std::vector<std::pair<std::string, JCSValue>>;
    struct Object {
        Members members;
        // Equal when both hold the same keys with equal values, in any order.
        bool operator==(const Object& other) const;
    };

    JCSValue(std::string text) : storage_(std::move(text)) {}
    JCSValue(const char* text) : storage_(std::string(text)) {}
    JCSValue(std::int64_t integer) : storage_(integer) {}
    JCSValue(bool flag) : storage_(flag) {}
    JCSValue(Array elements) : storage_(std::move(elements)) {}
    JCSValue(Object object) : storage_(std::move(object)) {}

    static JCSValue object() { return JCSValue(Object{}); }
    // Sets the member `key` of an object, replacing an earlier value under the same key.
    JCSValue& set(std::string key, JCSValue value);

    const std::string* asString() const { return std::get_if<std::string>(&storage_); }
    const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&storage_); }
    const bool* asBool() const { return std::get_if<bool>(&storage_); }
    const Array* asArray() const { return std::get_if<Array>(&storage_); }
    const Object* asObject() const { return std::get_if<Object>(&storage_); }

    // The canonical text (UTF-8).
    std::string serialized() const;
    // The inside of a quoted canonical string: only U+0000 to U+001F, the
    // quotation mark and the reverse solidus are escaped, controls without a
    // short escape as \u00xx in lowercase hexadecimal; everything else is literal.
    static std::string escaped(std::string_view text);

    // True when `a` sorts before `b` by their UTF-16 code units.
    static bool keyPrecedes(std::string_view a, std::string_view b);

    bool operator==(const JCSValue&) const = default;

private:
    void serialize(std::string& out) const;
    std::variant<std::string, std::int64_t, bool, Array, Object> storage_;
};

}  // namespace vesk::SignedProfilePack
