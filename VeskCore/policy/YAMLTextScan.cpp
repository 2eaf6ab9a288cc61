#include "VeskCore/policy/YAMLTextScan.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk::yamlText {
namespace {

struct TextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// The text as a sequence of characters (extended grapheme clusters), each
// named by the byte offset where it starts. Between two ASCII characters
// there is always a boundary except inside CR LF, so ASCII text, the common
// case, needs no break iterator.
class Characters {
public:
    explicit Characters(std::string_view text) : text_(text) {
        const bool ascii =
            std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) return;
        // Non-ASCII text is rare enough that each scan opens its own iterator.
        UErrorCode status = U_ZERO_ERROR;
        utext_.reset(utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
        breaks_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (breaks_ != nullptr && U_SUCCESS(status)) breaks_->setText(utext_.get(), status);
        if (U_FAILURE(status)) breaks_.reset();  // never expected: fall back to the ASCII rule
    }

    std::size_t size() const { return text_.size(); }

    // Where the character that starts at `start` ends.
    std::size_t endOf(std::size_t start) const {
        if (breaks_ == nullptr)
            return start + (text_[start] == '\r' && start + 1 < text_.size() && text_[start + 1] == '\n' ? 2 : 1);
        // UText over UTF-8 reports boundaries as byte offsets.
        const std::int32_t end = breaks_->following(static_cast<std::int32_t>(start));
        return end == icu::BreakIterator::DONE ? text_.size() : static_cast<std::size_t>(end);
    }

    // True when the character [start, end) is exactly one of the ASCII
    // characters in `set` (not one followed by a combining mark).
    bool isOneOf(std::size_t start, std::size_t end, std::string_view set) const {
        return end - start == 1 && set.find(text_[start]) != std::string_view::npos;
    }
    // A character's properties are those of its first code point.
    char32_t first(std::size_t start) const { return unicode::nextCodePoint(text_, start); }

private:
    std::string_view text_;
    // Declared in this order so that the iterator goes before its text.
    std::unique_ptr<UText, TextCloser> utext_;
    std::unique_ptr<icu::BreakIterator> breaks_;
};

bool isLetterOrNumber(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool isNameStart(const Characters& text, std::size_t start, std::size_t end) {
    return isLetterOrNumber(text.first(start)) || text.isOneOf(start, end, "_-");
}

}  // namespace

std::optional<ProfilePackSourceError> forbiddenYAMLConstruct(std::string_view source) {
    const Characters text(source);
    enum class State { plain, singleQuoted, doubleQuoted };
    State state = State::plain;
    const std::size_t size = text.size();
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t previous = none, previousEnd = none;
    std::size_t at = 0;
    std::size_t end = size == 0 ? 0 : text.endOf(0);
    // Moves to the next character.
    auto advance = [&] {
        previous = at;
        previousEnd = end;
        at = end;
        if (at < size) end = text.endOf(at);
    };
    // An indicator counts only at the start of the text or after white space
    // or a flow indicator, where YAML would start a node property with it.
    auto standsWhereANodeBegins = [&] {
        return previous == none || isWhiteSpace(text.first(previous)) || text.isOneOf(previous, previousEnd, ":[{,");
    };
    auto is = [&](char c) { return end - at == 1 && source[at] == c; };
    while (at < size) {
        switch (state) {
            case State::plain:
                if (is('\'')) {
                    state = State::singleQuoted;
                } else if (is('"')) {
                    state = State::doubleQuoted;
                } else if (is('#')) {
                    // A comment runs to the next line feed, where the scan goes
                    // on; a CR LF pair is one character and not a line feed.
                    do advance();
                    while (at < size && !is('\n'));
                    if (at == size) return std::nullopt;
                } else if (is('&') || is('*') || is('!')) {
                    const bool tag = is('!');
                    if (end < size) {
                        const std::size_t nextEnd = text.endOf(end);
                        const bool starts = isNameStart(text, end, nextEnd) || (tag && text.isOneOf(end, nextEnd, "!<"));
                        if (starts && standsWhereANodeBegins())
                            return tag ? ProfilePackSourceError::explicitTagNotAllowed
                                       : ProfilePackSourceError::aliasesOrAnchorsNotAllowed;
                    }
                }
                break;
            case State::singleQuoted:
                if (is('\'')) {
                    // '' is a quote inside the stretch.
                    const std::size_t nextEnd = end < size ? text.endOf(end) : end;
                    if (end < size && text.isOneOf(end, nextEnd, "'"))
                        advance();
                    else
                        state = State::plain;
                }
                break;
            case State::doubleQuoted:
                if (is('\\')) {
                    if (end < size) advance();  // the escaped character
                } else if (is('"')) {
                    state = State::plain;
                }
                break;
        }
        advance();
    }
    return std::nullopt;
}

}  // namespace vesk::yamlText
