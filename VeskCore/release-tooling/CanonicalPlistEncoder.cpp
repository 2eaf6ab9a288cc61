/*
 * Turns keys and values into the lines of an XML property list. The entry builders escape their
 * texts and return indented lines without line ends; document() sets those lines between header
 * and closing tags, and joined() adds the line feeds. Refusal happens only while an entry is
 * built: document() takes its lines as they are, so text that has not passed through escape() must
 * not be put into them.
 */
#include "VeskCore/release-tooling/CanonicalPlistEncoder.hpp"

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk::CanonicalPlistEncoder {
namespace {

using Error = ReleaseIdentityRenderingError;

// Narrower than the XML 1.0 character range: the noncharacters U+FDD0 to U+FDEF and the last two
// code points of each supplementary plane are refused too.
bool isXMLCharacter(char32_t c) {
    if (c == 0x09 || c == 0x0A || c == 0x0D) return true;
    // Ends just below the surrogates, U+D800 to U+DFFF, which fall through to the refusal.
    if (c >= 0x20 && c <= 0xD7FF) return true;
    if (c >= 0xE000 && c <= 0xFFFD) return c < 0xFDD0 || c > 0xFDEF;
    // The low 16 bits give the place within a plane: U+1FFFE gives 0xFFFE and is refused, U+1F600
    // gives 0xF600 and passes.
    if (c >= 0x10000 && c <= 0x10FFFF) return (c & 0xFFFF) < 0xFFFE;
    return false;
}

constexpr const char* kHeader[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">",
    "<plist version=\"1.0\">",
};

std::string joined(const Lines& lines) {
    std::string text;
    for (const auto& line : lines) {
        text.append(line);
        text.push_back('\n');
    }
    return text;
}

Lines withHeader() { return Lines(std::begin(kHeader), std::end(kHeader)); }

}  // namespace

// Makes a single pass, so an entity just written is never escaped again, while an input that
// already holds &lt; becomes &amp;lt;. Empty text gives an empty string.
Result<std::string, ReleaseIdentityRenderingError> escape(std::string_view text) {
    // Invalid UTF-8 never reaches here from a validated configuration; it
    // decodes as U+FFFD from which nothing could be read back, so refuse it.
    if (!unicode::isValidUtf8(text)) return fail(Error::invalidXMLScalar);
    std::string out;
    out.reserve(text.size());
    // nextCodePoint moves pos past the character it returns, so the loop header has no step.
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = unicode::nextCodePoint(text, pos);
        if (!isXMLCharacter(c)) return fail(Error::invalidXMLScalar);
        switch (c) {
            case '"': out.append("&quot;"); break;
            case '&': out.append("&amp;"); break;
            case '\'': out.append("&apos;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            default: unicode::appendUtf8(out, c); break;
        }
    }
    return out;
}

// Returns no lines at all if either text is refused. Four spaces place the entry one level below
// the root dictionary that document() writes.
Result<Lines, ReleaseIdentityRenderingError> pair(std::string_view key, std::string_view value) {
    VESK_TRY(const std::string k, escape(key));
    VESK_TRY(const std::string v, escape(value));
    return Lines{"    <key>" + k + "</key>", "    <string>" + v + "</string>"};
}

Result<Lines, ReleaseIdentityRenderingError> nestedStringDictionary(std::string_view key, std::string_view nestedKey,
                                                                    std::string_view value) {
    VESK_TRY(const std::string k, escape(key));
    VESK_TRY(const std::string n, escape(nestedKey));
    VESK_TRY(const std::string v, escape(value));
    return Lines{"    <key>" + k + "</key>", "    <dict>", "      <key>" + n + "</key>",
                 "      <string>" + v + "</string>", "    </dict>"};
}

Result<Lines, ReleaseIdentityRenderingError> singleStringArray(std::string_view key, std::string_view value) {
    VESK_TRY(const std::string k, escape(key));
    VESK_TRY(const std::string v, escape(value));
    return Lines{"    <key>" + k + "</key>", "    <array>", "      <string>" + v + "</string>", "    </array>"};
}

Result<Lines, ReleaseIdentityRenderingError> nestedTrueDictionary(std::string_view key, std::string_view nestedKey) {
    VESK_TRY(const std::string k, escape(key));
    VESK_TRY(const std::string n, escape(nestedKey));
    return Lines{"    <key>" + k + "</key>", "    <dict>", "      <key>" + n + "</key>", "      <true/>", "    </dict>"};
}

// Does not look for repeated keys; the caller has to keep them distinct. One pair() entry gives 8
// lines: 3 of header, 2 of entry and 3 for the dictionary and the closing tag. An empty list still
// gives separate opening and closing dictionary lines, unlike emptyDictionaryDocument().
std::string document(const std::vector<Lines>& entries) {
    Lines lines = withHeader();
    lines.push_back("  <dict>");
    for (const auto& entry : entries) lines.insert(lines.end(), entry.begin(), entry.end());
    lines.push_back("  </dict>");
    lines.push_back("</plist>");
    return joined(lines);
}

std::string emptyDictionaryDocument() {
    Lines lines = withHeader();
    lines.push_back("  <dict/>");
    lines.push_back("</plist>");
    return joined(lines);
}

}  // namespace vesk::CanonicalPlistEncoder
