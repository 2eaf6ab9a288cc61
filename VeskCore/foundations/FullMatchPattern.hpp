#pragma once
// A regular expression matched against whole texts, or searched for in them. The engine keeps its
// backtracking state on the heap under a work limit, so untrusted input can
// neither overflow the stack nor run unbounded.

#include <memory>
#include <string_view>

namespace vesk {

class FullMatchPattern {
public:
    // Patterns are constants of the code: an invalid one stops the program.
    explicit FullMatchPattern(std::string_view pattern);
    ~FullMatchPattern();
    FullMatchPattern(FullMatchPattern&&) noexcept;
    FullMatchPattern& operator=(FullMatchPattern&&) noexcept;

    // True when the whole text (valid UTF-8) matches; false for invalid UTF-8,
    // a partial match, or a match that exceeds the work limit.
    bool matches(std::string_view text) const;

    // True when a search finds the pattern somewhere in the text (valid UTF-8),
    // with the anchors' own meaning and no multi-line mode: "^" holds only at
    // the start, "$" at the end or just before one line terminator that ends
    // the text, "\A" and "\z" only at the very start and end. Rules written
    // as "^...$" accept one final line terminator this way.
    bool finds(std::string_view text) const;

private:
    bool run(std::string_view text, bool wholeText) const;
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace vesk
