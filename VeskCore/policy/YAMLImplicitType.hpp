#pragma once
// The type that YAML 1.1 gives an untagged plain scalar by its implicit rules
// (null, bool, int, float, timestamp, merge and value; everything else is a
// string). The strict reader compares mapping keys by text and this type, so
// a plain `yes` and a quoted `yes` are two keys, a plain `a` and a quoted `a`
// one. Internal to the strict reader.

#include <string_view>

namespace vesk::yamlText {

inline constexpr std::string_view stringTag = "tag:yaml.org,2002:str";
inline constexpr std::string_view sequenceTag = "tag:yaml.org,2002:seq";
inline constexpr std::string_view mappingTag = "tag:yaml.org,2002:map";

// The full tag of the type that a plain, untagged scalar with this text resolves to.
std::string_view implicitTag(std::string_view plainText);

}  // namespace vesk::yamlText
