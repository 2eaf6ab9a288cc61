#pragma once
// The writes every record of a session directory goes through, and the bound
// that each reader of its profile receipt applies.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::SessionDirectoryFiles {

inline constexpr std::size_t maximumReceiptBytes = 131072;

// Writes the whole text to the descriptor, retrying interrupted writes; false on failure.
bool writeAll(int descriptor, std::string_view text);

// Writes `bytes` as `path` (mode 0600) through a temporary file in the same
// directory, renamed over the name and followed by a sync of the directory.
// Returns 0 or the system error number.
int replaceFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace vesk::SessionDirectoryFiles
