#pragma once
// Hand-ordered XML property list text: entries stay in the order given, with
// fixed indentation, so the same values always give the same bytes.

#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

VESK_ENUM(ReleaseIdentityRenderingError, invalidXCConfigValue, invalidXMLScalar)

namespace CanonicalPlistEncoder {

using Lines = std::vector<std::string>;

// The text with the five XML special characters as entities; tab, line feed
// and carriage return are kept; any scalar XML 1.0 cannot carry is refused.
Result<std::string, ReleaseIdentityRenderingError> escape(std::string_view text);

// key, then string value.
Result<Lines, ReleaseIdentityRenderingError> pair(std::string_view key, std::string_view value);
// key, then a dictionary holding one nested key with a string value.
Result<Lines, ReleaseIdentityRenderingError> nestedStringDictionary(std::string_view key, std::string_view nestedKey,
                                                                    std::string_view value);
// key, then an array holding one string.
Result<Lines, ReleaseIdentityRenderingError> singleStringArray(std::string_view key, std::string_view value);
// key, then a dictionary holding one nested key set to true.
Result<Lines, ReleaseIdentityRenderingError> nestedTrueDictionary(std::string_view key, std::string_view nestedKey);

// The document holding the entries' lines in order inside the root dictionary.
std::string document(const std::vector<Lines>& entries);
// The document whose root is an empty dictionary.
std::string emptyDictionaryDocument();

}  // namespace CanonicalPlistEncoder
}  // namespace vesk
