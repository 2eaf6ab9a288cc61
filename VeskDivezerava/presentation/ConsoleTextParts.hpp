#pragma once
// Pieces of text the console's presentation files share; not for the window.

namespace vesk::console_text {

// Between the parts of one line.
inline constexpr const char* dot = " \u00B7 ";

}  // namespace vesk::console_text
