/*
 * Finds a key by linear scan; the pointer returned leads into the tree and is valid only while
 * that lives.
 */
#include "VeskCore/policy/ProfilePackRawValue.hpp"

namespace vesk {

const ProfilePackRawValue* ProfilePackRawValue::find(std::string_view key) const {
    const Mapping* entries = asMapping();
    if (entries == nullptr) return nullptr;
    for (const ProfilePackRawMappingEntry& entry : *entries)
        if (entry.key == key) return &entry.value;
    return nullptr;
}

}  // namespace vesk
