#include "VeskCore/policy/YAMLTextScan.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <array>
#include <cstdint>
#include <cstring>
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
//
// The scan only ever acts on a character that is exactly one ASCII byte (a
// quote, a number sign, an indicator, a backslash, a line feed; never one
// followed by a combining mark), and every other character leaves its state
// as it is. So it looks for the next byte that could be such a character and
// asks here whether that byte is a character of its own.
class Characters {
public:
    Characters(std::string_view text, bool ascii) : text_(text) {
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
        if (breaks_ == nullptr) return start + (isCRLF(start) ? 2 : 1);
        // UText over UTF-8 reports boundaries as byte offsets.
        const std::int32_t end = breaks_->following(static_cast<std::int32_t>(start));
        return end == icu::BreakIterator::DONE ? text_.size() : static_cast<std::size_t>(end);
    }

    // Where the character that ends at `end` (> 0, a boundary) starts.
    std::size_t startOf(std::size_t end) const {
        if (breaks_ == nullptr) return end - (end >= 2 && isCRLF(end - 2) ? 2 : 1);
        const std::int32_t start = breaks_->preceding(static_cast<std::int32_t>(end));
        return start == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(start);
    }

    // True when the ASCII byte at `offset` is a character of its own.
    bool alone(std::size_t offset) const {
        if (breaks_ == nullptr) return !(offset > 0 && isCRLF(offset - 1)) && !isCRLF(offset);
        return breaks_->isBoundary(static_cast<std::int32_t>(offset)) &&
               breaks_->isBoundary(static_cast<std::int32_t>(offset + 1));
    }

    // True when the character [start, end) is exactly one of the ASCII
    // characters in `set` (not one followed by a combining mark).
    bool isOneOf(std::size_t start, std::size_t end, std::string_view set) const {
        return end - start == 1 && set.find(text_[start]) != std::string_view::npos;
    }
    // A character's properties are those of its first code point.
    char32_t first(std::size_t start) const { return unicode::nextCodePoint(text_, start); }

private:
    bool isCRLF(std::size_t at) const { return text_[at] == '\r' && at + 1 < text_.size() && text_[at + 1] == '\n'; }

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

// The bytes each state of the scan stops at; every other byte passes.
using ByteSet = std::array<bool, 256>;
constexpr ByteSet byteSet(std::string_view bytes) {
    ByteSet set{};
    for (char c : bytes) set[static_cast<unsigned char>(c)] = true;
    return set;
}
constexpr ByteSet plainStops = byteSet("'\"#&*!");
constexpr ByteSet singleQuotedStops = byteSet("'");
constexpr ByteSet doubleQuotedStops = byteSet("\"\\");
constexpr ByteSet commentStops = byteSet("\n");

// Whether any of the eight bytes of `word` lies in 0x21..0x2A, where all the
// bytes that the plain state stops at lie (! " # & ' *): exact, byte by byte
// (no carry crosses bytes), and never true for a byte of 0x80 or above. Most
// of a document's words hold none, and are passed whole.
bool mayHoldPlainStop(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t below = 0x2B, above = 0x20;
    const std::uint64_t low = word & (ones * 0x7F);
    return (((ones * (127 + below) - low) & ~word & (low + ones * (127 - above))) & (ones * 0x80)) != 0;
}

}  // namespace

std::optional<ProfilePackSourceError> forbiddenYAMLConstruct(std::string_view source, bool ascii) {
    const Characters text(source, ascii);
    const std::size_t size = text.size();
    // The next byte from `from` on that is in `stops` and a character of its
    // own; the size when there is none.
    auto next = [&](std::size_t from, const ByteSet& stops) {
        for (std::size_t at = from; at < size; ++at)
            if (stops[static_cast<unsigned char>(source[at])] && text.alone(at)) return at;
        return size;
    };
    // The same for the plain state, passing whole words that hold no stop.
    auto nextInPlain = [&](std::size_t from) {
        for (std::size_t at = from; at < size; ++at) {
            for (std::uint64_t word; size - at >= sizeof word; at += sizeof word) {
                std::memcpy(&word, source.data() + at, sizeof word);
                if (mayHoldPlainStop(word)) break;
            }
            if (at == size) break;
            if (plainStops[static_cast<unsigned char>(source[at])] && text.alone(at)) return at;
        }
        return size;
    };
    // An indicator at `at` counts only at the start of the text or after white
    // space or a flow indicator, where YAML would start a node property with it.
    auto standsWhereANodeBegins = [&](std::size_t at) {
        if (at == 0) return true;
        const std::size_t previous = text.startOf(at);
        return isWhiteSpace(text.first(previous)) || text.isOneOf(previous, at, ":[{,");
    };
    enum class State { plain, singleQuoted, doubleQuoted };
    State state = State::plain;
    for (std::size_t at = 0; at < size;) {
        switch (state) {
            case State::plain: {
                at = nextInPlain(at);
                if (at == size) return std::nullopt;
                const char c = source[at];
                if (c == '\'') {
                    state = State::singleQuoted;
                } else if (c == '"') {
                    state = State::doubleQuoted;
                } else if (c == '#') {
                    // A comment runs to the next line feed, where the scan goes
                    // on; a CR LF pair is one character and not a line feed.
                    at = next(at + 1, commentStops);
                    if (at == size) return std::nullopt;
                } else {
                    const bool tag = c == '!';
                    const std::size_t end = at + 1;
                    if (end < size) {
                        const std::size_t nextEnd = text.endOf(end);
                        const bool starts = isNameStart(text, end, nextEnd) || (tag && text.isOneOf(end, nextEnd, "!<"));
                        if (starts && standsWhereANodeBegins(at))
                            return tag ? ProfilePackSourceError::explicitTagNotAllowed
                                       : ProfilePackSourceError::aliasesOrAnchorsNotAllowed;
                    }
                }
                ++at;
                break;
            }
            case State::singleQuoted:
                at = next(at, singleQuotedStops);
                if (at == size) return std::nullopt;
                // '' is a quote inside the stretch.
                if (at + 1 < size && source[at + 1] == '\'' && text.alone(at + 1))
                    at += 2;
                else
                    state = State::plain, ++at;
                break;
            case State::doubleQuoted:
                at = next(at, doubleQuotedStops);
                if (at == size) return std::nullopt;
                if (source[at] == '\\')
                    at = at + 1 < size ? text.endOf(at + 1) : size;  // the escaped character
                else
                    state = State::plain, ++at;
                break;
        }
    }
    return std::nullopt;
}

}  // namespace vesk::yamlText
