#pragma once
// The node rules that every reading of a document shares, whether its events
// come from the YAML parser or from the direct JSON reading: how a plain
// scalar is typed, how a mapping's entries are ordered, and how a
// collection's member list is sized. Internal to the strict reader.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "VeskCore/policy/ProfilePackRawValue.hpp"

namespace vesk::yamlText {

// An untagged plain scalar: "true" and "false" are booleans; "null", "Null",
// "NULL" and "~" null; a signed decimal integer within 64 bits an integer;
// any other text (the empty one too) a string.
ProfilePackRawValue plainScalarValue(std::string_view text);

// Sorts entries ascending by the canonical composition (NFC) of their keys,
// stably, in place; entries already in order are left as they are.
void sortMappingEntries(ProfilePackRawValue::Mapping& entries);

// The member list of one collection of a document being read. Documents
// repeat their shapes (a list of services of a dozen fields each), so a new
// list starts with room for as many members as the last collection of its
// kind at the same depth had, up to a bound; a list that ends up holding
// much less than its room is trimmed, so a tree never keeps more than about
// twice the room its members need.
template <class List>
class MemberList {
public:
    void start() { members_.reserve(std::min(lastSize_, startingRoomLimit)); }
    List& members() { return members_; }
    const List& members() const { return members_; }
    // The finished list (this one is left empty).
    List finish() {
        lastSize_ = members_.size();
        if (members_.capacity() > 2 * members_.size() + 4) members_.shrink_to_fit();
        return std::exchange(members_, List());
    }

private:
    static constexpr std::size_t startingRoomLimit = 64;
    List members_;
    std::size_t lastSize_ = 0;
};

}  // namespace vesk::yamlText
