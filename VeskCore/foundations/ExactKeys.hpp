#pragma once
// Whether an object holds exactly the keys its document allows. One check
// over every keyed form the readers hand out: a parsed JSON object (pairs), the
// strict reader's mapping entries (`.key`), a map of entries by key, or a
// plain set of key texts. Repeated keys count once; readers that refuse
// duplicates do so before asking.

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace vesk {

enum class KeySetDifference {
    unknownKey,  // a key that is not allowed
    missingKey,  // a required key is absent
};

namespace exactKeysDetail {

template <class Member>
std::string_view keyOf(const Member& member) {
    if constexpr (requires { member.key; })
        return member.key;
    else if constexpr (requires { member.first; })
        return member.first;
    else
        return member;
}

template <class Keys>
bool holds(const Keys& keys, std::string_view key) {
    return std::any_of(std::begin(keys), std::end(keys), [&](const auto& k) { return keyOf(k) == key; });
}

}  // namespace exactKeysDetail

// How the members' keys differ from the allowed and required ones: an unknown
// key first, then a missing one; none when every key is allowed and every
// required one present. A braced list of key texts may stand for either set.
template <class Members, class Allowed = std::initializer_list<std::string_view>, class Required = Allowed>
std::optional<KeySetDifference> keySetDifference(const Members& members, const Allowed& allowed,
                                                 const Required& required) {
    for (const auto& member : members)
        if (!exactKeysDetail::holds(allowed, exactKeysDetail::keyOf(member))) return KeySetDifference::unknownKey;
    for (const auto& key : required)
        if (!exactKeysDetail::holds(members, exactKeysDetail::keyOf(key))) return KeySetDifference::missingKey;
    return std::nullopt;
}

// The same with every allowed key required.
template <class Members, class Keys = std::initializer_list<std::string_view>>
std::optional<KeySetDifference> keySetDifference(const Members& members, const Keys& keys) {
    return keySetDifference(members, keys, keys);
}

// Whether the members' keys are exactly `keys`, in any order.
template <class Members, class Keys = std::initializer_list<std::string_view>>
bool hasExactKeys(const Members& members, const Keys& keys) {
    return !keySetDifference(members, keys, keys);
}

}  // namespace vesk
