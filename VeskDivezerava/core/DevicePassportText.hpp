#pragma once
// Texts of the device passport and the connection row. Each first trims white
// space and line breaks at both ends; an absent or then empty input gives absent.

#include <optional>
#include <string>

namespace vesk {

// The trimmed text.
std::optional<std::string> nonEmptyDeviceValue(const std::optional<std::string>& text);
// "iPhone", "iPad" or "iPod" (tested in that order) followed by a digit gets
// a space after the prefix (iPhone15,3 becomes iPhone 15,3); any other text
// is returned trimmed.
std::optional<std::string> displayProductType(const std::optional<std::string>& text);
// Fewer than 5 characters: the text; otherwise "…" and its last 4 characters.
std::optional<std::string> compactHardwareSerialSuffix(const std::optional<std::string>& text);

}  // namespace vesk
