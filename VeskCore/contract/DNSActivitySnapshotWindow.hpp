#pragma once
// The recent lines of the session's DNS log that the session snapshot shows:
// the last 200 non-empty lines, each displayed to at most 512 user-perceived
// characters.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::DNSActivitySnapshotWindow {

inline constexpr std::size_t maximumLines = 200;
inline constexpr std::size_t maximumLineCharacters = 512;

// The last `maximumLines` non-empty lines of `text`, oldest first, whole. A
// line ends at a line feed; a carriage return directly before it belongs to
// the same character and ends nothing. Events are parsed from these lines:
// cutting first would drop a long line's addresses and TTL.
std::vector<std::string> recentWholeLines(std::string_view text);

// The line as displayed: its first `maximumLineCharacters` extended grapheme
// clusters (the line itself when it is shorter).
std::string displayLine(std::string_view line);

// The recent lines as displayed: recentWholeLines, each cut by displayLine.
std::vector<std::string> recentLines(std::string_view text);

}  // namespace vesk::DNSActivitySnapshotWindow
