#pragma once
// The values of a defaults store and the text of its file: one JSON object
// whose keys are the defaults' keys, each holding exactly one of "bool",
// "text" or "data" (base64).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

struct UserDefaultsValue {
    std::optional<bool> boolValue;
    std::optional<std::string> text;
    std::optional<Bytes> data;
    bool operator==(const UserDefaultsValue&) const = default;
};
inline auto jsonFields(json::Tag<UserDefaultsValue>) {
    using R = UserDefaultsValue;
    return json::fields(json::field("bool", &R::boolValue), json::field("text", &R::text), json::field("data", &R::data));
}
// A value holding none or more than one kind is refused.
std::optional<std::string> jsonDidDecode(UserDefaultsValue& value);

using UserDefaultsValues = std::map<std::string, UserDefaultsValue, std::less<>>;

// The values of a file's text; anything that is not a well-formed file reads as no values.
UserDefaultsValues parseUserDefaultsFile(std::string_view text);
// The file's text, keys sorted.
std::string renderUserDefaultsFile(const UserDefaultsValues& values);

}  // namespace vesk
