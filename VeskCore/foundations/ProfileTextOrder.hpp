#pragma once
// The text order of signed profile lists and trust manifest keys: ascending by
// Unicode code point after canonical (NFC) composition, so that two spellings
// of one text sort alike. For the ASCII texts of valid profiles this is plain
// byte order.

#include <string>
#include <string_view>
#include <vector>

namespace vesk::profileText {

// True when `a` sorts before `b`.
bool precedes(std::string_view a, std::string_view b);

// True when the two texts are canonically equivalent.
bool equivalent(std::string_view a, std::string_view b);

// Sorts the texts ascending, stably (equal texts keep their order).
void sort(std::vector<std::string>& texts);

// The key that the order compares: the NFC form (the text itself for ASCII).
std::string sortKey(std::string_view text);

}  // namespace vesk::profileText
