#pragma once
// Random (version 4) UUIDs in their text form.

#include <string>

namespace vesk {

enum class UuidCase { lower, upper };

// A fresh random UUID such as "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string randomUuidString(UuidCase letterCase = UuidCase::lower);

// True for the 36-character text form with hexadecimal digits of either case.
bool isUuidText(std::string_view text);

}  // namespace vesk
