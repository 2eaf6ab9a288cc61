#pragma once
// How list values are written into the session runtime script's environment:
// joined by one separator, no spaces, the empty list as the empty text.

#include <string>
#include <string_view>
#include <vector>

namespace vesk::runtime_environment {

inline std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += separator;
        text += items[i];
    }
    return text;
}

}  // namespace vesk::runtime_environment
