/*
 * Checks the length, then compares each byte with explicit ASCII ranges, so the locale plays no
 * part and non-ASCII bytes fail.
 */
#include "VeskCore/foundations/SafeToken.hpp"

#include <algorithm>

namespace vesk {

bool isSafeToken(std::string_view text) {
    if (text.empty() || text.size() > 128) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

}  // namespace vesk
