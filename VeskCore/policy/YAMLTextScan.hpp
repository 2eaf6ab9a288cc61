#pragma once
// The textual scan that runs over YAML text before it is parsed, so that an
// anchor, an alias or a tag is refused wherever a reader of the text would see
// one, even where the parser would read it differently. Internal to the strict
// reader.

#include <optional>
#include <string_view>

#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"

namespace vesk::yamlText {

// The first anchor, alias or tag in valid UTF-8 text, scanned character by
// character (extended grapheme clusters), skipping quoted stretches and
// comments; none when there is none. `ascii`: every byte of the text is
// ASCII (the caller knows it from its UTF-8 check).
std::optional<ProfilePackSourceError> forbiddenYAMLConstruct(std::string_view text, bool ascii);

}  // namespace vesk::yamlText
