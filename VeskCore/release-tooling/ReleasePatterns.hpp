#pragma once
// The two ways the release rules anchor a pattern. Both run on the one
// regular-expression engine with its work limit, so a long value can only
// fail to match, never recurse deeply or run unbounded.

#include <string_view>

#include "VeskCore/foundations/FullMatchPattern.hpp"

namespace vesk::release {

// The pattern covers the whole text, from its first to its last character
// (\A...\z): no trailing line terminator is allowed.
bool matchesWholeText(const FullMatchPattern& pattern, std::string_view text);

// The pattern written as "^(?:...)$" and searched for: its end also holds
// just before one final line terminator (LF, CR, CR LF, VT, FF, U+0085,
// U+2028, U+2029), which release manifests and distribution records accept.
bool matchesLineAnchored(const FullMatchPattern& lineAnchoredPattern, std::string_view text);

// Builds "^(?:body)$" for matchesLineAnchored.
FullMatchPattern lineAnchoredPattern(std::string_view body);

}  // namespace vesk::release
