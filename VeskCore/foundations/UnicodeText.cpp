/*
 * Scans UTF-8 strictly by byte offset and leaves character categories, case mapping and
 * composition to ICU. One scanner decides whether the bytes at a position form a sequence;
 * validation, replacement decoding, code point decoding and trimming rest on its answer, and
 * terminal escaping and the control-character search walk text through the code point decoder.
 * Malformed input still moves those walks forward by at least one byte, so they end. Nothing is
 * kept between calls.
 */
#include "VeskCore/foundations/UnicodeText.hpp"

#include <cstdio>

#include <unicode/normalizer2.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vesk::unicode {
namespace {

// The sequence starting at pos, following the Unicode table of well-formed
// byte sequences: a valid one with its length, or an ill-formed one with the
// length of its maximal subpart (what one replacement character swallows).
struct Sequence {
    std::size_t length;
    bool valid;
};

// Needs pos < s.size(), since the lead byte is read unchecked. For F0 9F 98 followed by "b" it
// returns {3, false}.
Sequence scanSequence(std::string_view s, std::size_t pos) {
    const unsigned char b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return {1, true};
    std::size_t length;
    // These bounds apply to the second byte only. Raising low after E0 or F0 shuts out overlong
    // forms; lowering high after ED shuts out surrogates, and after F4 code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        // Continuation bytes without a lead, C0, C1 and F5 to FF cannot start a sequence, so each
        // is ill-formed alone.
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= s.size()) return {i, false};
        const unsigned char b = static_cast<unsigned char>(s[pos + i]);
        // The offending byte is left out of the length because it may start the next sequence: in
        // C3 "b" only C3 is ill-formed and "b" survives.
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return {i, false};
    }
    return {length, true};
}

// Zero can stand for ill-formed because a valid sequence has at least one byte.
std::size_t wellFormedLength(std::string_view s, std::size_t pos) {
    const Sequence sequence = scanSequence(s, pos);
    return sequence.valid ? sequence.length : 0;
}

// ICU turns ill-formed bytes into U+FFFD here, so case mapping does not keep them as they were.
icu::UnicodeString toIcu(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string fromIcu(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t length = wellFormedLength(bytes, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string decodeReplacingInvalid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t length = wellFormedLength(bytes, pos);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // The zero above dropped the ill-formed length, so scan again for it. It is at least
            // 1, which keeps the loop moving.
            pos += scanSequence(bytes, pos).length;
        } else {
            out.append(bytes.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

std::string decodeReplacingInvalid(std::span<const std::uint8_t> bytes) {
    return decodeReplacingInvalid(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool isWhitespaceOrNewline(char32_t c) {
    // These are controls or line and paragraph separators, not space separators, so the category
    // test below would miss them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isControlOrFormat(char32_t c) {
    const auto category = u_charType(static_cast<UChar32>(c));
    return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

std::string escapedForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t codePoint = nextCodePoint(text, pos);
        const std::string_view bytes = text.substr(start, pos - start);
        char escape[16];
        // U+FFFD is also what a failed decode returns; the source bytes tell the two apart. A
        // failed decode consumed exactly one byte, so front() is all of it.
        if (codePoint == 0xFFFD && bytes != "\xEF\xBF\xBD") {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(bytes.front())));
            out += escape;
        } else if (codePoint == U'\\') {
            // Doubling keeps a typed backslash followed by "n" distinct from the escape of a real
            // line feed.
            out += "\\\\";
        } else if (codePoint == U'\n') {
            out += "\\n";
        } else if (codePoint == U'\t') {
            out += "\\t";
        } else if (codePoint == U'\r') {
            out += "\\r";
        } else if (isControlOrFormat(codePoint) || codePoint == 0x2028 || codePoint == 0x2029) {
            std::snprintf(escape, sizeof escape, codePoint > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(codePoint));
            out += escape;
        } else {
            out += bytes;
        }
    }
    return out;
}

bool containsControlOrFormat(std::string_view text) {
    // An ill-formed byte decodes to U+FFFD, which is neither control nor format, so it is passed
    // over.
    for (std::size_t pos = 0; pos < text.size();)
        if (isControlOrFormat(nextCodePoint(text, pos))) return true;
    return false;
}

// Needs pos < text.size(). A cut-off E2 82 yields two U+FFFD here, one per call, where
// decodeReplacingInvalid writes a single one.
char32_t nextCodePoint(std::string_view text, std::size_t& pos) {
    const std::size_t length = wellFormedLength(text, pos);
    if (length == 0) {
        ++pos;
        return 0xFFFD;
    }
    // Going through unsigned char stops bytes from 0x80 up being sign-extended where char is
    // signed.
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i])); };
    char32_t c;
    switch (length) {
        case 1: c = b(0); break;
        // For C3 A9 this is (0x03 << 6) | 0x29 = 0xE9.
        case 2: c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
        case 3: c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
        default: c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
    }
    pos += length;
    return c;
}

// The size of c alone picks the length, so the caller must pass a code point that is no surrogate
// and at most U+10FFFF. U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        const std::size_t length = wellFormedLength(text, start);
        // Decoding moves the copy in next, so start passes a code point only once it is known to
        // be whitespace.
        if (length == 0 || !isWhitespaceOrNewline(nextCodePoint(text, next))) break;
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the first byte of the last code point.
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
        std::size_t cursor = begin;
        // The sequence must fill begin to end exactly. For "a" E2 80 the step back lands on E2,
        // whose length is 0 rather than 2, so trimming stops and both bytes stay.
        if (wellFormedLength(text, begin) != end - begin) break;
        if (!isWhitespaceOrNewline(nextCodePoint(text, cursor))) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

// The root locale keeps the result independent of the process's default locale.
std::string uppercased(std::string_view text) { return fromIcu(toIcu(text).toUpper(icu::Locale::getRoot())); }

std::string lowercased(std::string_view text) { return fromIcu(toIcu(text).toLower(icu::Locale::getRoot())); }

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    // On either failure the text comes back unchanged, and the caller gets no sign of it.
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString result = normalizer->normalize(toIcu(text), status);
    if (U_FAILURE(status)) return std::string(text);
    return fromIcu(result);
}

}  // namespace vesk::unicode
