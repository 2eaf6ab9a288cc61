#include "VeskCore/contract/DNSActivitySnapshotWindow.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <deque>
#include <memory>

namespace vesk::DNSActivitySnapshotWindow {
namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct TextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// Opening a character break iterator loads ICU's rules, which costs far more
// than cutting one line; each thread keeps one and points it at each line.
UBreakIterator* characterIterator() {
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* opened = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) {
            ubrk_close(opened);
            opened = nullptr;
        }
        return std::unique_ptr<UBreakIterator, BreakIteratorCloser>(opened);
    }();
    return iterator.get();
}

// The byte length of the first `count` extended grapheme clusters of `line`
// (ill-formed UTF-8 counts one character per replaced sequence).
std::size_t prefixBytes(std::string_view line, std::size_t count) {
    // A character takes at least one byte, so a short line is whole.
    if (line.size() <= count) return line.size();
    UBreakIterator* characters = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, TextCloser> text(
        utext_openUTF8(nullptr, line.data(), static_cast<std::int64_t>(line.size()), &status));
    if (characters != nullptr) ubrk_setUText(characters, text.get(), &status);
    if (characters == nullptr || U_FAILURE(status)) return count;  // never expected; fall back to bytes

    std::int32_t boundary = ubrk_first(characters);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t next = ubrk_next(characters);
        if (next == UBRK_DONE) {
            boundary = static_cast<std::int32_t>(line.size());
            break;
        }
        boundary = next;
    }
    // Detach the line before the text closes; the iterator outlives it.
    static const UChar kNothing[1] = {0};
    UErrorCode detach = U_ZERO_ERROR;
    ubrk_setText(characters, kNothing, 0, &detach);
    // UText over UTF-8 reports boundaries as byte offsets into `line`.
    return static_cast<std::size_t>(boundary);
}

}  // namespace

std::vector<std::string> recentWholeLines(std::string_view text) {
    std::deque<std::string_view> kept;
    std::size_t start = 0;
    auto keep = [&](std::size_t end) {
        if (end > start) {
            kept.push_back(text.substr(start, end - start));
            if (kept.size() > maximumLines) kept.pop_front();
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) continue;
        keep(i);
        start = i + 1;
    }
    keep(text.size());
    return {kept.begin(), kept.end()};
}

std::string displayLine(std::string_view line) {
    return std::string(line.substr(0, prefixBytes(line, maximumLineCharacters)));
}

std::vector<std::string> recentLines(std::string_view text) {
    std::vector<std::string> lines = recentWholeLines(text);
    for (std::string& line : lines) line = displayLine(line);
    return lines;
}

}  // namespace vesk::DNSActivitySnapshotWindow
