#pragma once
// Splitting a tool's output or a record file into its lines.

#include <string_view>
#include <vector>

namespace vesk::TextLines {

// The texts between line feeds, in order; the text after the last line feed
// is the last line, so "a\n" gives "a" and "", and "" gives one empty line.
inline std::vector<std::string_view> all(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

// The lines between line feeds, empty ones dropped.
inline std::vector<std::string_view> nonEmpty(std::string_view text) {
    std::vector<std::string_view> lines = all(text);
    std::erase_if(lines, [](std::string_view line) { return line.empty(); });
    return lines;
}

}  // namespace vesk::TextLines
