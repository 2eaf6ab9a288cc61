#pragma once
// What the console raises over the window: the confirmation alert of each
// consequential action, the persistent session log sheet, the evidence
// review sheet, the clear-session-data sheet, the error dialog, the about
// panel and the third-party notices.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskDivezerava/presentation/ConsoleState.hpp"
#include "VeskDivezerava/presentation/ConsoleViewParts.hpp"

namespace vesk {

VESK_ENUM_RAW(AlertButtonRole, (defaultAction, "default"), (destructive, "destructive"), (cancel, "cancel"))

struct AlertButtonView {
    std::string title;
    AlertButtonRole role = AlertButtonRole::cancel;
    bool operator==(const AlertButtonView&) const = default;
};

struct ConfirmationAlertView {
    std::string id;
    std::string title;
    std::optional<std::string> message;
    AlertButtonView primary;
    AlertButtonView cancel;
    // Return confirms only the start alert; the destructive ones confirm by click alone.
    bool returnConfirms = false;
    bool operator==(const ConfirmationAlertView&) const = default;
};

// The log itself is not part of the view: the window shows
// `sessionLogSheetText` line by line, creating only the rows on screen.
struct SessionLogSheetView {
    std::string title;
    std::string subtitle;
    std::string footer;
    ButtonView close;
    bool operator==(const SessionLogSheetView&) const = default;
};

struct EvidenceReviewSheetView {
    std::string title;
    std::string intro;
    std::string alwaysIncludedTitle;
    std::vector<LabelView> alwaysIncluded;
    std::string optionalTitle;
    std::string toggleLabel;
    bool includeSupportDiagnostics = false;
    std::string optionalNote;
    ButtonView cancel;
    ButtonView save;
    bool operator==(const EvidenceReviewSheetView&) const = default;
};

struct ClearSessionDataSheetView {
    std::string title;
    std::string message;
    ButtonView cancel;
    ButtonView clear;
    bool operator==(const ClearSessionDataSheetView&) const = default;
};

// An error the application presents: a window-modal dialog with its
// description and one button.
struct ErrorDialogView {
    std::string title;
    std::string message;
    ButtonView ok;
    bool operator==(const ErrorDialogView&) const = default;
};

// The about panel: the name, the version text from the bundle and the credits.
struct AboutPanelView {
    std::string title;
    std::string version;
    std::string credits;
    ButtonView ok;
    bool operator==(const AboutPanelView&) const = default;
};

// The notices document as the console shows it, in its own type: the
// Markdown's headings, paragraphs (their lines joined) and list items, their
// text as the document has it.
VESK_ENUM_RAW(NoticesBlockKind, (title, "title"), (section, "section"), (subsection, "subsection"),
              (paragraph, "paragraph"), (listItem, "listItem"))

struct NoticesBlockView {
    NoticesBlockKind kind = NoticesBlockKind::paragraph;
    std::string text;
    bool operator==(const NoticesBlockView&) const = default;
};

struct ThirdPartyNoticesSheetView {
    std::string title;
    std::vector<NoticesBlockView> blocks;
    ButtonView close;
    bool operator==(const ThirdPartyNoticesSheetView&) const = default;
};

VESK_FIELDS(AlertButtonView, title, role)
VESK_FIELDS(ConfirmationAlertView, id, title, message, primary, cancel, returnConfirms)
VESK_FIELDS(SessionLogSheetView, title, subtitle, footer, close)
VESK_FIELDS(EvidenceReviewSheetView, title, intro, alwaysIncludedTitle, alwaysIncluded, optionalTitle, toggleLabel,
            includeSupportDiagnostics, optionalNote, cancel, save)
VESK_FIELDS(ClearSessionDataSheetView, title, message, cancel, clear)
VESK_FIELDS(ErrorDialogView, title, message, ok)
VESK_FIELDS(AboutPanelView, title, version, credits, ok)
VESK_FIELDS(NoticesBlockView, kind, text)
VESK_FIELDS(ThirdPartyNoticesSheetView, title, blocks, close)

// What the log sheet's text area shows: the log, or the empty-log sentence.
std::string_view sessionLogSheetText(std::string_view sessionLogText);
ConfirmationAlertView confirmationAlert(const PendingOperatorAction& action, const ConsoleState& state);
SessionLogSheetView sessionLogSheet();
EvidenceReviewSheetView evidenceReviewSheet(const ConsoleState& state);
ClearSessionDataSheetView clearSessionDataSheet();
AboutPanelView aboutPanel(const std::string& versionText);
ErrorDialogView errorDialog(const std::string& description);
std::vector<NoticesBlockView> noticesBlocks(std::string_view document);
ThirdPartyNoticesSheetView thirdPartyNoticesSheet(std::string_view document);

}  // namespace vesk
