/*
 * Builds the contents of the console's alerts, sheets and dialogs as plain value structs; nothing
 * here draws a window or carries out an action. Buttons on the sheets and dialogs hold a
 * ConsoleIntent that says what a click asks for, while a confirmation alert carries the pending
 * action's id instead. Wording is largely fixed, but the start alert takes its text from the
 * selected profile's effect and the deletion alert from the review held by the action. The notices
 * sheet is the one with real processing: noticesBlocks cuts the document into blocks line by line,
 * then passes each finished block through withoutCodeMarks.
 */
#include "VeskDivezerava/presentation/ConsoleSheets.hpp"

#include <algorithm>

#include "VeskDivezerava/core/ApplicationModel.hpp"
#include "VeskDivezerava/presentation/ConsoleStatusValues.hpp"
#include "VeskDivezerava/presentation/ProfileEffectCard.hpp"

namespace vesk {

namespace {

// The start alert's text is the mode description the details tab shows too.
std::string startModeText(const OperatorProfileEffect& effect) { return profileModeDescription(effect); }

// Common shape of the alerts other than start: the confirm button is destructive and Return does
// not trigger it. The strings are taken by value and moved into the view. A nullopt message leaves
// the title to stand alone, as the stop alert does.
ConfirmationAlertView destructiveAlert(std::string id, std::string title, std::optional<std::string> message,
                                       std::string button) {
    return ConfirmationAlertView{std::move(id), std::move(title), std::move(message),
                                 {std::move(button), AlertButtonRole::destructive},
                                 {"Cancel", AlertButtonRole::cancel}, false};
}

}  // namespace

ConfirmationAlertView confirmationAlert(const PendingOperatorAction& action, const ConsoleState& state) {
    using K = PendingOperatorAction::Kind;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new kind that has no case here.
    switch (action.kind()) {
        case K::start: {
            // Takes the effect of the profile selected now rather than displayedProfileEffect,
            // which may still describe a retained session; the alert has to describe what is about
            // to start.
            const auto effect = profileEffect(state);
            // One text serves as both alert title and confirm button: a displayName of "Lab" gives
            // "Start Lab session" twice. It is copied into both places, so it must not be moved
            // from in the first.
            std::string title = "Start " + effect.displayName + " session";
            return ConfirmationAlertView{action.id(), title, startModeText(effect),
                                         {title, AlertButtonRole::defaultAction},
                                         {"Cancel", AlertButtonRole::cancel}, true};
        }
        case K::stop: return destructiveAlert(action.id(), "Stop this controlled session?", std::nullopt, "Stop session");
        case K::recoverControlledPath:
            return destructiveAlert(action.id(), "Recover the controlled path?",
                                    "VESK will remove only its own PF anchor, DNS Gate, private DHCP configuration, "
                                    "recorded gateway address and recorded forwarding values, then verify the result. "
                                    "If verification fails, Start remains blocked.",
                                    "Recover and verify");
        case K::removeHelper:
            return destructiveAlert(action.id(), "Remove the VESK privileged helper?",
                                    "This stops and removes only the VESK helper. No saved evidence archives are "
                                    "deleted. Install Helper will be required before another controlled session can "
                                    "start.",
                                    "Remove Helper");
        case K::clearSessionLog:
            return destructiveAlert(action.id(), "Clear the persistent session log?",
                                    "This permanently removes the Divezerava's retained operator log. Session "
                                    "evidence archives and current session data are not changed.",
                                    "Clear log");
        case K::deleteQuarantinedProfile: {
            // An action of this kind must carry its deletion, as it is dereferenced without a
            // test. The message names the exact copy that goes: id "lab", version 3 and hash
            // "ab12" read "Delete lab v3, content ab12?".
            const auto& review = action.deletion()->review;
            return destructiveAlert(action.id(), "Delete quarantined profile?",
                                    "Delete " + review.profileID + " v" + std::to_string(review.version) + ", content " +
                                        review.contentHash + "?",
                                    "Delete retained copy");
        }
    }
    // Reached only when kind() matches no case above; the caller still gets an alert with the
    // action's id, but with blank texts.
    return destructiveAlert(action.id(), "", std::nullopt, "");
}

// Returns a view, not a copy. With a non-empty log it points into the caller's text, which must
// stay alive and unchanged while the result is in use; the empty-log sentence is a literal and
// lives for the whole run.
std::string_view sessionLogSheetText(std::string_view sessionLogText) {
    return sessionLogText.empty() ? std::string_view("No Divezerava activity has been recorded yet.") : sessionLogText;
}

SessionLogSheetView sessionLogSheet() {
    return SessionLogSheetView{
        "Persistent session log",
        "Divezerava requests, Helper replies, lifecycle changes and failures. The latest 10 MB are retained across "
        "app restarts; this log is not added to evidence archives automatically.",
        "This is an operational diagnostic log. Save Session Evidence Log\u2026 exports the selected session's "
        "forensic materials separately.",
        {"Close", true, ColorRole::primary, ConsoleIntent::closeSessionLog, "", ""}};
}

// Only the toggle's position depends on the state; titles, notes and buttons are the same on each
// call.
EvidenceReviewSheetView evidenceReviewSheet(const ConsoleState& state) {
    EvidenceReviewSheetView sheet;
    sheet.title = "Evidence archive contents";
    sheet.intro = "Core session evidence is always included. Choose only the additional technical material needed "
                  "for this export.";
    sheet.alwaysIncludedTitle = "Always included";
    for (const char* item : {"Session profile, status and teardown result", "Connected-device passport",
                             "DNS decision log", "Runtime log"})
        sheet.alwaysIncluded.push_back({item, "checkmark.circle.fill", ColorRole::secondary});
    sheet.optionalTitle = "Optional additions";
    sheet.toggleLabel = "Support diagnostics collected earlier";
    // The sheet mirrors the flag and does not keep its own, so a change of the switch shows up
    // only once the state has changed and the sheet is built again.
    sheet.includeSupportDiagnostics = state.includeEvidenceSupportDiagnostics;
    sheet.optionalNote = "Optional diagnostics are included only when they exist. Packet capture is not collected "
                         "or exported in this version.";
    sheet.cancel = {"Cancel", true, ColorRole::primary, ConsoleIntent::cancelEvidenceReview, "", ""};
    sheet.save = {"Save archive", true, ColorRole::primary, ConsoleIntent::saveEvidence, "", ""};
    return sheet;
}

// Both buttons carry their own intent, so backing out is reported as explicitly as confirming. Red
// marks the one that discards data.
ClearSessionDataSheetView clearSessionDataSheet() {
    return ClearSessionDataSheetView{
        "Clear displayed session data?",
        "This removes the completed session from the VESK screen. Saved evidence archives are not deleted.",
        {"Cancel", true, ColorRole::primary, ConsoleIntent::cancelClearSessionData, "", ""},
        {"Clear", true, ColorRole::red, ConsoleIntent::confirmClearSessionData, "", ""}};
}

// The version text is shown as given, even when empty; the credits are copied from the application
// model so that the panel owns its strings.
AboutPanelView aboutPanel(const std::string& versionText) {
    return AboutPanelView{"VESK Davurero", versionText,
                          std::string(DivezeravaApplicationModel::credits),
                          {"OK", true, ColorRole::primary, ConsoleIntent::closeAbout, "", ""}};
}

ErrorDialogView errorDialog(const std::string& description) {
    return ErrorDialogView{"VESK Davurero", description,
                           {"OK", true, ColorRole::primary, ConsoleIntent::dismissError, "", ""}};
}

namespace {

// A block's text as read: a code span (a run of backticks, its text and a
// run of as many) shown as its text, one space inside each end dropped
// where both have one; a run of backticks that nothing closes stays as written.
std::string withoutCodeMarks(std::string_view text) {
    std::string shown;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '`') {
            shown += text[at++];
            continue;
        }
        // Length of the backtick run starting here. When the run reaches the end of the text the
        // search gives npos, which min turns into the text's size.
        const std::size_t run = std::min(text.find_first_not_of('`', at), text.size()) - at;
        const std::string_view marks = text.substr(at, run);
        // Looks for a closing run of exactly the same length. A longer run is skipped whole, since
        // otherwise its tail could be taken for a match: in "`a``b`" the double run is passed over
        // and the span's text is "a``b".
        std::size_t close = at + run;
        for (;;) {
            close = text.find(marks, close);
            if (close == std::string_view::npos) break;
            const std::size_t closeRun = std::min(text.find_first_not_of('`', close), text.size()) - close;
            if (closeRun == run) break;
            close += closeRun;
        }
        // Nothing closes this run, so its marks are kept and reading goes on right behind them;
        // later spans in the same block are still found.
        if (close == std::string_view::npos) {
            shown += marks;
            at += run;
            continue;
        }
        std::string_view code = text.substr(at + run, close - at - run);
        // One space goes from each end, which lets a span hold backticks at its edges: "` `` `"
        // shows as "``". A span of spaces alone is left as it is, and the size test keeps the two
        // removed characters distinct.
        if (code.size() >= 2 && code.front() == ' ' && code.back() == ' ' && code.find_first_not_of(' ') != std::string_view::npos)
            code = code.substr(1, code.size() - 2);
        shown += code;
        at = close + run;
    }
    return shown;
}

}  // namespace

// Reads the document once, line by line. A blank line or a heading ends the current block, a list
// marker starts a new item, and other text extends the open block or begins a paragraph. For
// example "# A", "one", "two", "- x" gives title "A", paragraph "one two" and list item "x". An
// empty document gives no blocks.
std::vector<NoticesBlockView> noticesBlocks(std::string_view document) {
    std::vector<NoticesBlockView> blocks;
    // The block being read, to which a following line that is not a heading,
    // a list item or blank belongs.
    bool open = false;
    std::size_t start = 0;
    // The bound includes size() because a document ending in a newline leaves start there; that
    // last pass sees an empty line and then breaks.
    while (start <= document.size()) {
        std::size_t end = document.find('\n', start);
        if (end == std::string_view::npos) end = document.size();
        std::string_view line = document.substr(start, end - start);
        start = end + 1;
        // Drops the carriage return of CRLF line ends. Left in, it would make a blank line look
        // like text and join two paragraphs.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
        // Indentation is removed before the tests below, so nested list items come out flat, with
        // their depth lost.
        const std::string_view text = line.substr(indent);
        // Up to three "#" and a space at the line's start make a heading.
        const std::size_t level = indent == 0 ? std::min(text.find_first_not_of('#'), text.size()) : 0;
        const std::string_view heading = text.substr(level);
        if (text.empty()) {
            open = false;
        } else if (level >= 1 && level <= 3 && (heading.empty() || heading.front() == ' ')) {
            const auto kind = level == 1 ? NoticesBlockKind::title
                              : level == 2 ? NoticesBlockKind::section : NoticesBlockKind::subsection;
            // Skips the space after the marks; min covers a bare "#", whose heading is empty, and
            // gives a block with empty text.
            blocks.push_back({kind, std::string(heading.substr(std::min<std::size_t>(1, heading.size())))});
            open = false;
        } else if (text.starts_with("- ") || text.starts_with("* ")) {
            blocks.push_back({NoticesBlockKind::listItem, std::string(text.substr(2))});
            open = true;
        } else if (open) {
            // Safe to use back() because open is set only after a block has been pushed. The line
            // break becomes one space.
            blocks.back().text += " " + std::string(text);
        } else {
            blocks.push_back({NoticesBlockKind::paragraph, std::string(text)});
            open = true;
        }
        if (end == document.size()) break;
    }
    // Done after the lines are joined, so that a code span broken over two lines still finds its
    // closing marks.
    for (auto& block : blocks) block.text = withoutCodeMarks(block.text);
    return blocks;
}

// The document is parsed anew on each call, and the blocks own their text, so the view does not
// depend on the document afterwards.
ThirdPartyNoticesSheetView thirdPartyNoticesSheet(std::string_view document) {
    return ThirdPartyNoticesSheetView{"Third-Party Notices", noticesBlocks(document),
                                      {"Close", true, ColorRole::primary, ConsoleIntent::closeThirdPartyNotices, "", ""}};
}

}  // namespace vesk
