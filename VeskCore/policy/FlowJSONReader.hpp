#pragma once
// The direct reading of a JSON text: the tree that the JSON check and the
// YAML parser give together, built from the JSON check's own parse (its
// events) without the YAML parser. It takes only texts that the JSON check
// accepts and whose every construct flow YAML reads alike; for any other
// text (whatever the JSON check refuses, and the constructs that flow YAML
// reads in its own way: a root that is not a collection, a tab before or
// after it, a line break or more than 1024 characters between a key and its
// colon, a surrogate escape, a character YAML does not print, a key that is
// not ASCII or that repeats) it gives no tree, and the decoder reads the text
// the long way, which decides its outcome. Internal to the strict reader.

#include <optional>
#include <string_view>

#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/policy/ProfilePackRawValue.hpp"
#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"

namespace vesk::yamlText {

// The tree of a JSON text whose reading is certain, or none. The text is
// valid UTF-8 and within the input limit.
std::optional<ProfilePackRawValue> readJSONDirectly(std::string_view text);

// The decoder's reading of JSON without the direct reading (the JSON check,
// then the YAML parser): wherever readJSONDirectly gives a tree, this gives
// the same tree.
Result<ProfilePackRawValue, ProfilePackSourceError> decodeJSONThroughYAMLParser(std::string_view bytes);

}  // namespace vesk::yamlText
