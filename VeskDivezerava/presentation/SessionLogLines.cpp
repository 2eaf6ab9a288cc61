/*
 * Keeps the log text and the start offset of each row in step, so a row can be cut out without
 * splitting the text again. update either extends the offsets or rebuilds them, both through
 * indexFrom, and line and joined read the result. A view returned by line points into the stored
 * text, so it must not be kept across an update that changes that text.
 */
#include "VeskDivezerava/presentation/SessionLogLines.hpp"

#include <algorithm>
#include <cstring>

namespace vesk {

// Records a start for each row from position onwards. For "a\nb\n" and position 0 it stores 0 and
// 2; position then becomes 4, the text's size, and the loop ends without adding an empty row.
void SessionLogLines::indexFrom(std::size_t position) {
    while (position < text_.size()) {
        starts_.push_back(position);
        const void* newline = std::memchr(text_.data() + position, '\n', text_.size() - position);
        if (!newline) break;
        position = static_cast<std::size_t>(static_cast<const char*>(newline) - text_.data()) + 1;
    }
}

SessionLogLines::Change SessionLogLines::update(std::string_view text) {
    Change change;
    change.previousRows = starts_.size();
    // An empty stored text is a prefix of anything, so the first fill counts as an append and not
    // as a reset.
    const bool appended = text.size() >= text_.size() && text.substr(0, text_.size()) == text_;
    if (!appended) {
        text_.assign(text);
        starts_.clear();
        indexFrom(0);
        change.reset = true;
        change.rows = starts_.size();
        return change;
    }
    if (text.size() == text_.size()) {
        change.firstChanged = change.rows = starts_.size();
        return change;
    }
    // Without a final newline the last row goes on in the appended text.
    const bool lastRowOpen = !text_.empty() && text_.back() != '\n';
    // An open last row is removed and indexed again from its own start to find its new end. Going
    // from "a\nb\nc" to "a\nb\ncd\ne\n" drops start 4, reports row 2 as the first changed, then
    // adds starts 4 and 7.
    std::size_t from = text_.size();
    if (lastRowOpen) {
        from = starts_.back();
        starts_.pop_back();
    }
    change.firstChanged = starts_.size();
    text_.append(text.substr(text_.size()));
    indexFrom(from);
    change.rows = starts_.size();
    return change;
}

std::string_view SessionLogLines::line(std::size_t row) const {
    if (row >= starts_.size()) return {};
    const std::size_t start = starts_[row];
    // The byte before the next row's start is this row's newline, so it is left out. The last row
    // has no successor and drops a final newline in the next step.
    std::size_t end = row + 1 < starts_.size() ? starts_[row + 1] - 1 : text_.size();
    if (row + 1 == starts_.size() && end > start && text_[end - 1] == '\n') --end;
    return std::string_view(text_).substr(start, end - start);
}

std::string SessionLogLines::joined(std::size_t first, std::size_t last) const {
    if (starts_.empty()) return {};
    if (first > last) std::swap(first, last);
    // Only the upper bound is clamped: with four rows, 2 to 99 becomes 2 to 3, while 5 to 9 leaves
    // first above last and gives an empty text.
    last = std::min(last, starts_.size() - 1);
    if (first > last) return {};
    const std::string_view lastLine = line(last);
    const std::size_t end = static_cast<std::size_t>(lastLine.data() - text_.data()) + lastLine.size();
    return text_.substr(starts_[first], end - starts_[first]);
}

}  // namespace vesk
