/*
 * Builds the fixed file names of an evidence bundle, checks single records in their factories, and
 * then checks a whole manifest for agreement between its parts. The record factories settle what
 * can be judged from one record alone; `validate` covers what needs several values together:
 * hashes, completeness, duplicates and times. Both name tables are derived, one from the evidence
 * field enum and one from the second-pass command list, so a change to either source also changes
 * what the factories and `validate` accept.
 */
#include "VeskCore/evidence/EvidenceBundleManifest.hpp"

#include <set>

#include "VeskCore/foundations/FullMatchPattern.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {

namespace EvidenceBundleRules {

bool isSafeRelativeFilename(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    if (name.front() == '.') return false;
    // Refuses two adjacent dots anywhere, so "a..b" fails although "a.b" passes.
    if (name.find("..") != std::string_view::npos) return false;
    for (const char c : name) {
        // Explicit ranges keep the test independent of the locale, and bytes outside ASCII fail
        // whether `char` is signed or not.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

bool isSafeCommandID(std::string_view commandID) {
    // Every hyphen needs a word after it: "pf-states" matches, while "pf-" and "pf--states" do
    // not.
    static const FullMatchPattern pattern("[a-z][a-z0-9]*(?:-[a-z0-9]+)*");
    // A whole-text match: a final line feed does not pass as it would with "$".
    return !commandID.empty() && commandID.size() <= 64 && pattern.matches(commandID);
}

bool isHashText(std::string_view text) { return StableHash::isHexDigest(text); }

}  // namespace EvidenceBundleRules

using E = EvidenceBundleManifestError;

const std::map<ObservedStateEvidenceField, std::string>& EvidenceBundleArtifact::expectedRelativeFilenames() {
    // Built once on first use and then shared, so the returned reference stays valid for later
    // callers.
    static const std::map<ObservedStateEvidenceField, std::string> names = [] {
        std::map<ObservedStateEvidenceField, std::string> built;
        for (const ObservedStateEvidenceField field : allCases<ObservedStateEvidenceField>())
            built.emplace(field, std::string(rawValue(field)) + ".txt");
        return built;
    }();
    return names;
}

Result<EvidenceBundleArtifact, EvidenceBundleManifestError> EvidenceBundleArtifact::make(
    ObservedStateEvidenceField field, std::string relativeFilename, std::string sha256) {
    if (!EvidenceBundleRules::isSafeRelativeFilename(relativeFilename)) return fail(E::invalidArtifactFilename);
    // `at` finds an entry for every declared field because the table is filled from `allCases`.
    if (relativeFilename != expectedRelativeFilenames().at(field)) return fail(E::unexpectedArtifactFilename);
    if (!EvidenceBundleRules::isHashText(sha256)) return fail(E::invalidArtifactHash);
    EvidenceBundleArtifact artifact;
    artifact.field = field;
    artifact.relativeFilename = std::move(relativeFilename);
    artifact.sha256 = std::move(sha256);
    return artifact;
}

const std::map<std::string, std::string, std::less<>>& EvidenceBundleSecondPassCommand::expectedRelativeFilenames() {
    static const std::map<std::string, std::string, std::less<>> names = [] {
        // `std::less<>` allows a lookup by string view without building a string.
        std::map<std::string, std::string, std::less<>> built;
        for (const std::string& id : EvidenceBundleManifest::expectedSecondPassCommandIDs())
            built.emplace(id, "second-pass-" + id + ".txt");
        return built;
    }();
    return names;
}

Result<EvidenceBundleSecondPassCommand, EvidenceBundleManifestError> EvidenceBundleSecondPassCommand::make(
    std::string commandID, std::string relativeFilename, std::string sha256) {
    if (!EvidenceBundleRules::isSafeCommandID(commandID)) return fail(E::invalidSecondPassCommandID);
    if (!EvidenceBundleRules::isSafeRelativeFilename(relativeFilename)) return fail(E::invalidSecondPassFilename);
    const auto& expected = expectedRelativeFilenames();
    // `found` points into the static table, not into the arguments, so the moves below do not
    // disturb it.
    if (auto found = expected.find(commandID); found != expected.end() && found->second != relativeFilename)
        return fail(E::unexpectedSecondPassFilename);
    if (!EvidenceBundleRules::isHashText(sha256)) return fail(E::invalidSecondPassHash);
    EvidenceBundleSecondPassCommand command;
    command.commandID = std::move(commandID);
    command.relativeFilename = std::move(relativeFilename);
    command.sha256 = std::move(sha256);
    return command;
}

const std::vector<std::string>& EvidenceBundleManifest::expectedSecondPassCommandIDs() {
    static const std::vector<std::string> ids{"pf-states", "interfaces", "routes", "internet-sharing-plist",
                                              "sharing-process"};
    return ids;
}

Result<void, EvidenceBundleManifestFailure> EvidenceBundleManifest::validate(
    Date now, std::string_view expectedCollectorContractHash) const {
    using EvidenceBundleRules::isHashText;
    if (schema != schemaVersion) return fail(E::unsupportedSchema);
    if (!readOnly) return fail(E::readOnlyRequired);
    if (liveMutationAuthorized) return fail(E::liveMutationAuthorizationForbidden);
    // The caller's hash gets the same form check, so two equal but malformed values, such as two
    // empty strings, cannot pass as a match.
    if (!isHashText(collectorContractHash) || !isHashText(expectedCollectorContractHash))
        return fail(E::invalidCollectorContractHash);
    if (collectorContractHash != expectedCollectorContractHash) return fail(E::collectorContractHashMismatch);
    if (!isHashText(observedStateHash)) return fail(E::invalidObservedStateHash);
    // The hash is recomputed from the state itself. An encoding failure is passed on as its own
    // kind of error, distinct from a mismatch.
    auto stateHash = StableHash::hash(observedState);
    if (!stateHash) return fail(std::move(stateHash).error());
    if (*stateHash != observedStateHash) return fail(E::observedStateHashMismatch);

    std::set<ObservedStateEvidenceField> fields;
    for (const auto& artifact : artifacts) fields.insert(artifact.field);
    if (fields.size() != artifacts.size()) return fail(E::duplicateEvidenceField);
    // Duplicates are already excluded, so an equal count is enough to show that each declared
    // field is present.
    if (fields.size() != allCases<ObservedStateEvidenceField>().size()) return fail(E::missingEvidenceField);
    // The views borrow from the manifest's own strings, which this const method leaves unchanged.
    std::set<std::string_view> artifactNames;
    for (const auto& artifact : artifacts) artifactNames.insert(artifact.relativeFilename);
    if (artifactNames.size() != artifacts.size()) return fail(E::duplicateArtifactFilename);

    const auto& expectedIDs = expectedSecondPassCommandIDs();
    std::set<std::string_view> ids;
    for (const auto& command : secondPassCommands) ids.insert(command.commandID);
    if (ids.size() != secondPassCommands.size()) return fail(E::duplicateSecondPassCommand);
    const std::set<std::string_view> expectedSet(expectedIDs.begin(), expectedIDs.end());
    // Runs before the completeness check so that a foreign identifier replacing an expected one is
    // reported as unexpected. Afterwards `ids` is a subset of the expected set, and any difference
    // means a missing command.
    for (const auto& id : ids)
        if (!expectedSet.contains(id)) return fail(E::unexpectedSecondPassCommand);
    if (ids != expectedSet) return fail(E::missingSecondPassCommand);
    std::set<std::string_view> commandNames;
    for (const auto& command : secondPassCommands) commandNames.insert(command.relativeFilename);
    // Comes before the name comparison: if "routes" carries "second-pass-interfaces.txt" beside
    // the real "interfaces" record, the code is the duplicate one.
    if (commandNames.size() != secondPassCommands.size()) return fail(E::duplicateSecondPassFilename);
    const auto& expectedNames = EvidenceBundleSecondPassCommand::expectedRelativeFilenames();
    for (const auto& command : secondPassCommands) {
        auto found = expectedNames.find(command.commandID);
        if (found == expectedNames.end() || found->second != command.relativeFilename)
            return fail(E::unexpectedSecondPassFilename);
    }

    // Equal neighbouring times are allowed here; the pause between the passes gets its stricter
    // limit below.
    if (!(collectionStartedAt <= firstPassCompletedAt && firstPassCompletedAt <= secondPassStartedAt &&
          secondPassStartedAt <= collectionEndedAt))
        return fail(E::invalidCollectionTimeline);
    const double pause = secondPassStartedAt.secondsSinceReference - firstPassCompletedAt.secondsSinceReference;
    // With the first pass completed at 1000, a second pass starting at 1010 or 1120 is accepted,
    // and one at 1009 or 1121 is refused. The negated form also refuses a NaN, which fails both
    // comparisons.
    if (!(pause >= minimumSecondPassInterval && pause <= maximumSecondPassInterval))
        return fail(E::invalidSecondPassInterval);
    const double age = now.secondsSinceReference - collectionEndedAt.secondsSinceReference;
    if (age < 0) return fail(E::collectionEndInFuture);
    // An end at 1000 is accepted up to and including a current time of 1300. A NaN age slips past
    // the test for a negative age and is refused here.
    if (!(age <= maximumEvidenceAge)) return fail(E::evidenceStale);
    return {};
}

Result<EvidenceBundleManifest, EvidenceBundleManifestFailure> EvidenceBundleManifest::make(
    EvidenceBundleManifest candidate, Date now, std::string_view expectedCollectorContractHash) {
    // The candidate is taken by value, so the object checked is the one returned. Acceptance holds
    // for the given `now` only, since the same manifest later becomes stale.
    VESK_TRY_VOID(candidate.validate(now, expectedCollectorContractHash));
    return candidate;
}

}  // namespace vesk
