/*
 * Looks up one text entry by loading the information list afresh on every call and copying the
 * string out of it.
 */
#include "platform/bundle/ApplicationBundle.hpp"

namespace vesk {

std::optional<std::string> ApplicationBundle::infoString(std::string_view key) const {
    const auto info = infoDictionary();
    if (!info) return std::nullopt;
    const PropertyList* value = info->find(key);
    if (value == nullptr || value->asString() == nullptr) return std::nullopt;
    return *value->asString();
}

}  // namespace vesk
