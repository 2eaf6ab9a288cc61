/*
 * Judges reference text by two independent tests, edge whitespace and placeholder marks, and
 * accepts it when neither matches.
 */
#include "VeskCore/foundations/EvidenceReferenceChecks.hpp"

#include <string>

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk::EvidenceReferenceChecks {

bool isBlankOrPadded(std::string_view text) {
    // Trimming shortens the text only when an edge character is whitespace, so inner spaces, as in
    // "pf anchor", pass.
    return text.empty() || unicode::trimWhitespaceAndNewlines(text).size() != text.size();
}

bool isPlaceholderReference(std::string_view text) {
    if (text.find('<') != std::string_view::npos || text.find('>') != std::string_view::npos) return true;
    const std::string upper = unicode::uppercased(text);
    return upper.find("PLACEHOLDER") != std::string::npos || upper.find("REVIEW_REQUIRED") != std::string::npos;
}

bool isUsableReference(std::string_view text) { return !isBlankOrPadded(text) && !isPlaceholderReference(text); }

}  // namespace vesk::EvidenceReferenceChecks
