/*
 * Judges evidence roots, command-set references and approval phrases purely as strings, with no
 * shared state, and leaves it to EvidenceReferenceChecks to decide what counts as blank, padded,
 * placeholder or usable.
 */
#include "VeskCore/acceptance-gates/LabGate.hpp"

#include "VeskCore/foundations/EvidenceReferenceChecks.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk::LabGateChecks {

bool isValidEvidenceRoot(std::string_view root, std::string_view prefix) {
    if (!root.starts_with(prefix) || root.size() <= prefix.size()) return false;
    const std::string_view remainder = root.substr(prefix.size());
    if (remainder.find('/') != std::string_view::npos || remainder.find("..") != std::string_view::npos) return false;
    // nextCodePoint moves pos forward, so the loop has no step of its own. Whole code points are
    // read because a no-break space takes two bytes in UTF-8 and a byte test would miss it.
    for (std::size_t pos = 0; pos < root.size();)
        if (unicode::isWhitespaceOrNewline(unicode::nextCodePoint(root, pos))) return false;
    return !EvidenceReferenceChecks::isBlankOrPadded(root) && !EvidenceReferenceChecks::isPlaceholderReference(root);
}

bool isTemplateCommandSetReference(std::string_view reference, std::string_view templateReference) {
    // Upper-casing lets "lab-Templates" match, while the template reference itself must appear in
    // its exact case.
    return reference.find(templateReference) != std::string_view::npos ||
           unicode::uppercased(reference).find("TEMPLATE") != std::string::npos;
}

std::string joinPhrase(const std::vector<std::string>& pieces) {
    std::string phrase;
    // An empty piece keeps its separators: "a", "" and "b" give two spaces between a and b.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) phrase += ' ';
        phrase += pieces[i];
    }
    return phrase;
}

bool phraseBindsRequiredParts(std::string_view phrase, const std::vector<std::string_view>& requiredParts,
                              std::string_view expectedPhrase) {
    for (std::string_view part : requiredParts)
        if (!EvidenceReferenceChecks::isUsableReference(part) || phrase.find(part) == std::string_view::npos)
            return false;
    return phrase == expectedPhrase;
}

}  // namespace vesk::LabGateChecks
