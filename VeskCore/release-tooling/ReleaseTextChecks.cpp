/*
 * Searches a text for several substrings, either as written or after lowercasing the text.
 */
#include "VeskCore/release-tooling/ReleaseTextChecks.hpp"

#include <string>

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk::release {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> substrings) {
    // An empty list gives false; an empty substring is found in every text.
    for (const auto substring : substrings)
        if (text.find(substring) != std::string_view::npos) return true;
    return false;
}

bool lowercasedContainsAny(std::string_view text, std::initializer_list<std::string_view> words) {
    return containsAny(unicode::lowercased(text), words);
}

}  // namespace vesk::release
