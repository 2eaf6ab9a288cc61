/*
 * Builds line-anchored patterns and runs patterns as whole-text matches or as searches.
 */
#include "VeskCore/release-tooling/ReleasePatterns.hpp"

#include <string>

namespace vesk::release {

bool matchesWholeText(const FullMatchPattern& pattern, std::string_view text) { return pattern.matches(text); }

bool matchesLineAnchored(const FullMatchPattern& lineAnchoredPattern, std::string_view text) {
    return lineAnchoredPattern.finds(text);
}

FullMatchPattern lineAnchoredPattern(std::string_view body) {
    // The group keeps alternation inside both anchors: "a|b" becomes "^(?:a|b)$", not "^a|b$".
    std::string pattern = "^(?:";
    pattern.append(body);
    pattern.append(")$");
    return FullMatchPattern(pattern);
}

}  // namespace vesk::release
