/*
 * Decides from three facts whether installation may be requested, and words the outcome for the
 * operator. The evaluation collects blockers into a readiness value; an empty list means ready,
 * and its message is built from that list on demand. The requirement text is trimmed before it is
 * judged, then searched for leftover build placeholders.
 */
#include "VeskCore/helper-lifecycle/HelperInstallPreflight.hpp"

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk {

std::string_view operatorMessage(OperatorHelperInstallationBlocker blocker) {
    using B = OperatorHelperInstallationBlocker;
    // There is no default case, so a compiler that warns about unhandled enum values can point
    // here when a blocker is added.
    switch (blocker) {
        case B::divezeravaIsNotApplicationBundle:
            return "Run the signed VeskDivezerava.app bundle, not a command-line or unpackaged build.";
        case B::privilegedHelperRequirementMissing:
            return "This app has no privileged-helper signing requirement. Build a signed VeskDivezerava.app before "
                   "requesting installation.";
        case B::privilegedHelperRequirementUnresolved:
            return "This app contains an unresolved helper signing requirement. An unsigned or placeholder Debug build "
                   "cannot install the helper.";
        case B::embeddedHelperMissing:
            return "This app does not contain the VESK privileged helper. Use a packaged VeskDivezerava.app that embeds it.";
    }
    // Reached only by a value outside the declared cases.
    return {};
}

std::string OperatorHelperInstallationReadiness::operatorMessage() const {
    if (blockers.empty()) return std::string(OperatorHelperInstallationPreflight::readyMessage);
    std::string text;
    for (const auto blocker : blockers) {
        if (!text.empty()) text += ' ';
        // The qualifier is needed: inside this member, the plain name would find the member
        // itself, which takes no argument.
        text += vesk::operatorMessage(blocker);
    }
    return text;
}

namespace {

// A requirement still holding a build-time placeholder.
bool isUnresolved(std::string_view requirement) {
    // Only a dollar sign followed by an opening parenthesis counts, so "$x" passes.
    if (requirement.find("$(") != std::string_view::npos) return true;
    // Upper-casing the text makes the search ignore case, so the markers below must be written in
    // upper case.
    const std::string upper = unicode::uppercased(requirement);
    for (const std::string_view marker : {"__P18", "PLACEHOLDER", "REVIEW_REQUIRED"})
        if (upper.find(marker) != std::string::npos) return true;
    return false;
}

}  // namespace

// Tests the facts without stopping at the first problem, so the operator sees all of them at once.
// The order of the pushes is the reporting order.
OperatorHelperInstallationReadiness OperatorHelperInstallationPreflight::evaluate(
    bool divezeravaIsApplicationBundle, const std::optional<std::string>& privilegedHelperRequirement,
    bool embeddedHelperIsExecutable) {
    using B = OperatorHelperInstallationBlocker;
    OperatorHelperInstallationReadiness readiness;
    if (!divezeravaIsApplicationBundle) readiness.blockers.push_back(B::divezeravaIsNotApplicationBundle);
    // An absent requirement and one of white space alone both end up empty, so one test covers
    // them.
    const std::string_view trimmed =
        privilegedHelperRequirement ? unicode::trimWhitespaceAndNewlines(*privilegedHelperRequirement) : std::string_view();
    // Missing and unresolved exclude each other, so the list holds at most three blockers.
    if (trimmed.empty()) readiness.blockers.push_back(B::privilegedHelperRequirementMissing);
    else if (isUnresolved(trimmed)) readiness.blockers.push_back(B::privilegedHelperRequirementUnresolved);
    if (!embeddedHelperIsExecutable) readiness.blockers.push_back(B::embeddedHelperMissing);
    return readiness;
}

}  // namespace vesk
