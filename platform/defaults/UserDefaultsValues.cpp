/*
 * Converts between the stored JSON text and the in-memory values, using the same stable form both
 * ways; text that does not decode gives an empty set, not a partial one.
 */
#include "platform/defaults/UserDefaultsValues.hpp"

namespace vesk {

std::optional<std::string> jsonDidDecode(UserDefaultsValue& value) {
    // An entry with both "bool" and "text" counts 2 and an empty one 0; both are refused.
    const int kinds = int(value.boolValue.has_value()) + int(value.text.has_value()) + int(value.data.has_value());
    if (kinds != 1) return std::string("a default holds exactly one value");
    return std::nullopt;
}

UserDefaultsValues parseUserDefaultsFile(std::string_view text) {
    auto decoded = json::decode<std::map<std::string, UserDefaultsValue>>(text, json::stableForm);
    if (!decoded) return {};
    UserDefaultsValues values;
    for (auto& [key, value] : *decoded) values.emplace(key, std::move(value));
    return values;
}

std::string renderUserDefaultsFile(const UserDefaultsValues& values) {
    std::map<std::string, UserDefaultsValue> plain(values.begin(), values.end());
    auto text = json::encode(plain, json::stableForm);
    return text ? std::move(text).value() : std::string("{}");
}

}  // namespace vesk
