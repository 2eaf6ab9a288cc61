#include "VeskCore/policy/YAMLTextScan.hpp"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk::yamlText {
namespace {

using E = ProfilePackSourceError;

// The scan as its rules read: the text split into extended grapheme
// clusters, then walked one character at a time.
std::vector<std::string> graphemeClusters(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    breaks->setText(utext, status);
    std::vector<std::string> clusters;
    for (std::int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks->next())
        clusters.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    breaks.reset();
    utext_close(utext);
    return clusters;
}

std::optional<E> walkedScan(const std::string& text) {
    const std::vector<std::string> c = graphemeClusters(text);
    auto first = [](const std::string& s) {
        std::size_t at = 0;
        return static_cast<UChar32>(unicode::nextCodePoint(s, at));
    };
    auto nameStart = [&](const std::string& s) {
        return u_hasBinaryProperty(first(s), UCHAR_ALPHABETIC) ||
               u_getIntPropertyValue(first(s), UCHAR_NUMERIC_TYPE) != U_NT_NONE || s == "_" || s == "-";
    };
    auto nodeMayBegin = [&](std::size_t i) {
        return i == 0 || u_hasBinaryProperty(first(c[i - 1]), UCHAR_WHITE_SPACE) || c[i - 1] == ":" ||
               c[i - 1] == "[" || c[i - 1] == "{" || c[i - 1] == ",";
    };
    enum { plain, single, dbl } state = plain;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const std::string& ch = c[i];
        if (state == single) {
            if (ch == "'") {
                if (i + 1 < c.size() && c[i + 1] == "'") ++i;
                else state = plain;
            }
        } else if (state == dbl) {
            if (ch == "\\") ++i;
            else if (ch == "\"") state = plain;
        } else if (ch == "'") {
            state = single;
        } else if (ch == "\"") {
            state = dbl;
        } else if (ch == "#") {
            while (i < c.size() && c[i] != "\n") ++i;
            if (i == c.size()) return std::nullopt;
        } else if ((ch == "&" || ch == "*" || ch == "!") && i + 1 < c.size()) {
            const bool starts = nameStart(c[i + 1]) || (ch == "!" && (c[i + 1] == "!" || c[i + 1] == "<"));
            if (starts && nodeMayBegin(i)) return ch == "!" ? E::explicitTagNotAllowed : E::aliasesOrAnchorsNotAllowed;
        }
    }
    return std::nullopt;
}

bool ascii(const std::string& text) {
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    return true;
}

// The scan looks ahead for the bytes it acts on rather than walking every
// character; it must find what the walk finds, also where a combining mark,
// a joiner or a prepended mark makes an indicator or a quote part of a larger
// character, where CR LF ends a comment, and in long plain stretches.
TEST(YAMLTextScan, FindsWhatACharacterWalkFinds) {
    const std::vector<std::string> pieces = {
        " ", "a", "1", "_", "-", "'", "''", "\"", "#", "&", "*", "!", "!!", "<", ":", "[", "{", ",", "\\", "\n",
        "\r", "\r\n", "\t", "x y z w v u t s r", "\xCC\x81", "\xD8\x80", "\xC3\xA9", "\xE2\x80\x8D", "\xC2\xA0",
        "\xE3\x80\x80", "\xD9\xA3",
    };
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto random = [&](std::size_t bound) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return static_cast<std::size_t>(state % bound);
    };
    std::vector<std::string> texts = {"", "&x", "a: &x 1\n", "# c\r\na: &x\n", "'it''s' &x", "\"\\\"\" *y", "a: '\xCC\x81 &x\n",
                                      "a: \"x\xCC\x81\" &y\n", "\xD8\x80&x", "k: \xE3\x80\x80!t v"};
    for (int n = 0; n < 12000; ++n) {
        std::string text;
        for (std::size_t length = random(12); length > 0; --length) text += pieces[random(pieces.size())];
        texts.push_back(text);
    }
    int findings = 0;
    for (const std::string& text : texts) {
        const auto expected = walkedScan(text);
        findings += expected.has_value();
        EXPECT_EQ(forbiddenYAMLConstruct(text, ascii(text)), expected) << text;
    }
    EXPECT_GT(findings, 1000);  // the texts reach both outcomes
}

}  // namespace
}  // namespace vesk::yamlText
