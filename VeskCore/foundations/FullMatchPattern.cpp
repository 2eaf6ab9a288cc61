/*
 * Compiles a pattern once with ICU and applies it to UTF-8 texts, over the whole text or as a
 * search. Both ways go through run, which makes a new matcher for each call, so the compiled
 * pattern is all that lasts between calls. An ICU error during matching, the time limit included,
 * counts as no match.
 */
#include "VeskCore/foundations/FullMatchPattern.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unicode/regex.h>

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk {

struct FullMatchPattern::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

FullMatchPattern::FullMatchPattern(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    compiled_->pattern.reset(icu::RegexPattern::compile(text, 0, parseError, status));
    if (U_FAILURE(status) || !compiled_->pattern) {
        std::fprintf(stderr, "invalid pattern: %.*s\n", static_cast<int>(pattern.size()), pattern.data());
        std::abort();
    }
}

// Defaulted here because unique_ptr can delete Compiled only where its definition is known.
FullMatchPattern::~FullMatchPattern() = default;
FullMatchPattern::FullMatchPattern(FullMatchPattern&&) noexcept = default;
FullMatchPattern& FullMatchPattern::operator=(FullMatchPattern&&) noexcept = default;

bool FullMatchPattern::run(std::string_view text, bool wholeText) const {
    // The conversion below would turn bad bytes into U+FFFD, which a pattern could then match.
    if (!unicode::isValidUtf8(text)) return false;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so the string must outlive it.
    const auto subject = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
    if (U_FAILURE(status) || !matcher) return false;
    // About ten milliseconds of matching work; the system's patterns need far less.
    matcher->setTimeLimit(10, status);
    const bool matched = wholeText ? matcher->matches(status) : matcher->find(0, status);
    return U_SUCCESS(status) && matched;
}

bool FullMatchPattern::matches(std::string_view text) const { return run(text, true); }

bool FullMatchPattern::finds(std::string_view text) const { return run(text, false); }

}  // namespace vesk
