#pragma once
// Small text checks that the release documents and gates share.

#include <initializer_list>
#include <string_view>

namespace vesk::release {

// True when the text holds any of the substrings.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> substrings);

// True when the text's lowercase form (language-neutral, so the same on every
// machine) holds any of the words, which are written in lowercase.
bool lowercasedContainsAny(std::string_view text, std::initializer_list<std::string_view> words);

}  // namespace vesk::release
