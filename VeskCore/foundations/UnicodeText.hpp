#pragma once
// UTF-8 and Unicode text operations that the system's rules are written in.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vesk::unicode {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by
// U+FFFD (the standard "decode with replacement" used for tool output).
std::string decodeReplacingInvalid(std::span<const std::uint8_t> bytes);
std::string decodeReplacingInvalid(std::string_view bytes);

// The whitespace and newline set: space separators (Zs), U+0009 to U+000D,
// U+0085, U+2028 and U+2029.
bool isWhitespaceOrNewline(char32_t codePoint);

// True for a control (Cc) or format (Cf) character, e.g. a tab, U+200B or
// U+FEFF: characters that change how a text reads without showing.
bool isControlOrFormat(char32_t codePoint);

// True when the text (valid UTF-8) holds a control or format character.
bool containsControlOrFormat(std::string_view text);

// The text without whitespace and newlines at either end (valid UTF-8 input;
// invalid bytes are never trimmed).
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// Full Unicode case mapping (language-neutral), e.g. "ß" upper-cases to "SS".
std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);

// Canonical composition (NFC) of valid UTF-8 text.
std::string nfc(std::string_view text);

// Decodes the next code point of valid UTF-8 at `pos` and advances; returns
// U+FFFD and advances one byte on an ill-formed sequence.
char32_t nextCodePoint(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t codePoint);

// A text someone gave, as a terminal or a line of output shows it without
// being steered by it: control and format characters, the line and paragraph
// separators, backslashes and bytes
// that are not UTF-8 become escapes ("\n", "\t", "\r", "\\", "\u200b",
// "\U0001d173", "\xff"), so the text stays on its line and reads as what it holds.
std::string escapedForTerminal(std::string_view text);

}  // namespace vesk::unicode
