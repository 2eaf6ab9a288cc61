/*
 * Turns the console state into the records of the sidebar, with each button and picker carrying
 * the intent it stands for. sidebar builds the whole view in one pass and calls
 * quarantineReviewRow for each quarantined profile, handing on the current manifest version. One
 * lock governs both pickers, while the session ID and isWorking take part in enabling the session
 * controls. The state is only read, and each call returns a fresh view.
 */
#include "VeskDivezerava/presentation/SidebarPresentation.hpp"

#include "VeskCore/signed-profiles/OperatorProfileImportWorkflow.hpp"
#include "VeskDivezerava/presentation/ConsoleStatusValues.hpp"
#include "VeskDivezerava/presentation/ConsoleTextParts.hpp"

namespace vesk {

using console_text::dot;

// Builds one of three rows: a short notice for an incomplete inspection, a preview of the declared
// effect for a review-only one, and a blocked row with its rejection for the rest. manifestVersion
// is shown beside the version stored with the profile, so a copy reviewed under v3 while v5 is
// current shows both numbers.
ReviewRowView quarantineReviewRow(const QuarantinedLocalProfileInspection& inspection, std::int64_t manifestVersion) {
    using K = QuarantinedLocalProfileRevalidation::Kind;
    ReviewRowView row;
    row.id = inspection.contentHash;
    row.heading = {"Quarantined \u2014 review only \u2014 cannot start", "lock.shield", ColorRole::orangeText};
    const auto& result = inspection.result;
    // A missing review is handled like an incomplete inspection, which guards the dereference
    // below. Returning here also leaves the delete button unset, in line with the text saying that
    // the copy cannot be deleted normally.
    if (result.kind() == K::incomplete || !result.review()) {
        row.lines = {"Reconciliation only \u2014 cannot start, review, or delete normally.",
                     "Content " + inspection.contentHash};
        return row;
    }
    const auto& review = *result.review();
    const auto& effect = review.declaredEffect;
    // Shared by the two remaining kinds. Each branch first adds its own line saying why the
    // profile cannot be used, so that the notice stands above the identifiers.
    const std::vector<std::string> common{
        "Profile " + review.profileID + " v" + std::to_string(review.version) + dot + "signer " + review.signerKeyID,
        "Fingerprint " + review.signerFingerprint, "Content " + review.contentHash,
        "Stored manifest v" + std::to_string(review.trustManifestVersion) + " " + review.trustManifestSHA256 + dot +
            "current manifest v" + std::to_string(manifestVersion)};
    if (result.kind() == K::reviewOnly) {
        row.lines.push_back("Declared preview only; it is not authorized policy.");
        row.lines.insert(row.lines.end(), common.begin(), common.end());
        row.lines.push_back("Declared effect: " + effect.displayName);
        row.lines.push_back("Declared: " + joinedTexts(effect.selectedCIDRs, ", ") + " | DNS " +
                            joinedTexts(effect.resolverAddresses, ", ") + " | suffixes " + joinedTexts(effect.domainSuffixes, ", ") +
                            " | IPv6 blocked " + (effect.ipv6Blocked ? "yes" : "no"));
    } else {
        // The message needs some rejection to describe, so a result that carries none is reported
        // as a malformed profile.
        const auto rejection = result.rejection().value_or(OperatorProfileImportRejection::malformedProfile);
        row.lines.push_back("Blocked by current manifest: " + std::string(operatorMessage(rejection)));
        row.lines.insert(row.lines.end(), common.begin(), common.end());
        row.lines.push_back("Declared effect: " + effect.displayName + dot + "CIDRs " + joinedTexts(effect.selectedCIDRs, ", ") +
                            dot + "DNS " + joinedTexts(effect.resolverAddresses, ", ") + dot + "suffixes " +
                            joinedTexts(effect.domainSuffixes, ", "));
    }
    // The content hash, which is also the row's id, goes with the button to tell which retained
    // copy the intent concerns. Both the review-only and the blocked row get here.
    row.deleteButton = ButtonView{"Delete retained copy", true, ColorRole::orangeText,
                                  ConsoleIntent::raiseDeleteQuarantinedProfile, inspection.contentHash, ""};
    return row;
}

SidebarView sidebar(const ConsoleState& state) {
    SidebarView view;
    view.windowTitle = "VESK Davurero";
    // The symbol depends only on whether a session ID exists; the wording is left to sessionLabel.
    view.sessionRow = {sessionLabel(state), state.sessionID ? "checkmark.circle.fill" : "circle", ColorRole::primary};
    view.helperRow = {helperStatusText(state), "lock.shield", ColorRole::primary};

    // Used for both pickers, so profile and interface are locked and released together.
    const bool locked = profileSelectionLocked(state);
    view.profilePicker = {"Service profile",
                          {{"first-forensic-profile", "Apple Activation \u2014 strict"},
                           {"full-internet-ipv4", "No Restriction Internet Access"},
                           {"local-network-rfc1918", "Local Network (RFC 1918) \u2014 private IPv4"}},
                          state.profileID,
                          !locked,
                          ConsoleIntent::selectProfile};
    // Imported profiles follow the built-in choices. The prefix keeps their ids apart from the
    // built-in ones: a hash of ab12 becomes signed:ab12, and state.profileID must have that same
    // form to match the choice.
    for (const auto& profile : state.importedProfiles)
        view.profilePicker.choices.push_back(
            {"signed:" + profile.profileHash, profile.document.displayName + " \u2014 imported"});

    view.interfacePicker = {"Device interface", {}, state.selectedInterface, !locked, ConsoleIntent::selectInterface};
    // A missing preflight and one without candidates both lead to a single placeholder choice, so
    // the picker has an entry either way. The selected interface is passed on as it is, without a
    // check that it is among the candidates.
    if (state.preflight && !state.preflight->phoneInterfaceCandidates().empty()) {
        for (const auto& name : state.preflight->phoneInterfaceCandidates())
            view.interfacePicker.choices.push_back({name, interfaceLabel(*state.preflight, name)});
    } else {
        view.interfacePicker.choices.push_back({"", "No device interface"});
    }

    view.profileImportStatus = state.profileImportStatus;
    for (const auto& inspection : state.quarantinedLocalProfileInspections)
        view.reviewRows.push_back(quarantineReviewRow(inspection, state.trustManifestVersion));
    // Depends on the recovery flag alone, so the warning can appear even when no quarantined
    // profile is listed.
    if (state.quarantinedLocalProfileRecoveryRequired)
        view.reconciliationWarning = ReconciliationWarningView{
            {"Review-only profile needs reconciliation", "exclamationmark.triangle", ColorRole::redText},
            "Deletion was interrupted. The retained-copy state is unknown; it cannot be reviewed or launched. Re-import "
            "only after resolving the quarantine folder."};

    // Stop and emergency isolation need a session ID, while start relies on startAvailable.
    // isWorking disables all three: with a session and no work in progress, stop and isolation are
    // enabled.
    const bool hasSession = state.sessionID.has_value();
    view.sessionControls = {
        {"Start session", startAvailable(state) && !state.isWorking, ColorRole::primary, ConsoleIntent::raiseStart, "", ""},
        {"Stop session", hasSession && !state.isWorking, ColorRole::primary, ConsoleIntent::raiseStop, "", ""},
        {"Emergency isolation", hasSession && !state.isWorking, ColorRole::red, ConsoleIntent::emergencyIsolation, "", ""},
    };
    // Opening the log is possible even when it is empty, but clearing it is enabled only when
    // there is text to clear.
    if (state.persistentSessionLogEnabled)
        view.diagnostics = std::vector<ButtonView>{
            {"Persistent session log\u2026", true, ColorRole::primary, ConsoleIntent::showSessionLog, "", ""},
            {"Clear session log\u2026", !state.sessionLogText.empty(), ColorRole::red, ConsoleIntent::raiseClearSessionLog,
             "", ""},
        };
    return view;
}

}  // namespace vesk
