#pragma once
// Tells a real evidence reference (a hash, a receipt or packet identifier, an
// attachment-point name) from a blank, padded or placeholder one, with one set
// of rules for every evaluator. Whitespace is the Unicode whitespace and
// newline set of UnicodeText.hpp.

#include <string_view>

namespace vesk::EvidenceReferenceChecks {

// True when the text is empty or begins or ends with whitespace.
bool isBlankOrPadded(std::string_view text);

// True when the text holds "<" or ">", or its full Unicode upper-case form
// holds "PLACEHOLDER" or "REVIEW_REQUIRED" anywhere.
bool isPlaceholderReference(std::string_view text);

// True when the text is neither blank, padded nor a placeholder.
bool isUsableReference(std::string_view text);

}  // namespace vesk::EvidenceReferenceChecks
