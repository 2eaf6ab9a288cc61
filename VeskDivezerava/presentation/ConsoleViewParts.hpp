#pragma once
// The pieces every panel of the console is made of: colour roles and their
// colours, what a control does when clicked, labels, buttons, pickers,
// badges and status lines, as plain records the window draws.

#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

// Colour roles; `colorOf` maps each to one colour.
VESK_ENUM_RAW(ColorRole,
              (primary, "primary"), (secondary, "secondary"), (accent, "accent"), (orange, "orange"), (red, "red"),
              (green, "green"), (blue, "blue"), (amber, "amber"), (white, "white"), (black, "black"),
              (clear, "clear"), (controlBackground, "controlBackground"), (windowBackground, "windowBackground"),
              // Orange and red as small text on their own light tints: darker, to stay readable there.
              (orangeText, "orangeText"), (redText, "redText"),
              // Amber as text: the amber of fills and chips is too light to read on the window.
              (amberText, "amberText"))
struct Rgb {
    double red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};
// sRGB components of each role (the platform-named ones given fixed shades,
// dark enough that a text in any of them, on the window, on white or on its
// own light tint, stands out by 4.5:1 at least, and white on its chip does).
Rgb colorOf(ColorRole role);
// The role a text or symbol drawn in `role` takes: amber reads as its darker
// text shade, every other role as itself.
ColorRole inkOf(ColorRole role);

// What a control does when clicked; the argument, where one is needed, is a text.
VESK_ENUM_RAW(ConsoleIntent,
              (raiseStart, "raiseStart"), (raiseStop, "raiseStop"), (emergencyIsolation, "emergencyIsolation"),
              (showSessionLog, "showSessionLog"), (raiseClearSessionLog, "raiseClearSessionLog"),
              (raiseDeleteQuarantinedProfile, "raiseDeleteQuarantinedProfile"),
              (raiseRemoveHelper, "raiseRemoveHelper"), (raiseRecoverControlledPath, "raiseRecoverControlledPath"),
              (installHelper, "installHelper"), (confirmAlert, "confirmAlert"), (cancelAlert, "cancelAlert"),
              (selectProfile, "selectProfile"), (selectInterface, "selectInterface"), (selectTab, "selectTab"),
              (closeSessionLog, "closeSessionLog"), (setIncludeSupportDiagnostics, "setIncludeSupportDiagnostics"),
              (cancelEvidenceReview, "cancelEvidenceReview"), (saveEvidence, "saveEvidence"),
              (beginEvidenceSave, "beginEvidenceSave"), (showClearSessionData, "showClearSessionData"),
              (cancelClearSessionData, "cancelClearSessionData"), (confirmClearSessionData, "confirmClearSessionData"),
              (closeGuide, "closeGuide"), (guideReady, "guideReady"), (setDontShowGuide, "setDontShowGuide"),
              (showGuide, "showGuide"), (openInternetSharingSettings, "openInternetSharingSettings"),
              (importProfile, "importProfile"), (dismissError, "dismissError"), (closeAbout, "closeAbout"),
              (closeThirdPartyNotices, "closeThirdPartyNotices"),
              // The Session details tab's controls.
              (verifyRecovery, "verifyRecovery"), (setDiagnosticsExpanded, "setDiagnosticsExpanded"),
              (setDNSSearch, "setDNSSearch"), (setDNSFilter, "setDNSFilter"), (setDNSSort, "setDNSSort"),
              (setDNSLiveFollow, "setDNSLiveFollow"), (selectDNSEvent, "selectDNSEvent"),
              (copyDNSEvent, "copyDNSEvent"))

struct Tint {
    ColorRole color = ColorRole::clear;
    double opacity = 0;
    bool operator==(const Tint&) const = default;
};

struct LabelView {
    std::string text;
    std::string symbol;
    ColorRole color = ColorRole::primary;
    bool operator==(const LabelView&) const = default;
};

struct ButtonView {
    std::string title;
    bool enabled = true;
    ColorRole textColor = ColorRole::primary;
    ConsoleIntent intent = ConsoleIntent::cancelAlert;
    std::string argument;
    std::string help;
    bool operator==(const ButtonView&) const = default;
};

struct PickerChoice {
    std::string key;
    std::string label;
    bool operator==(const PickerChoice&) const = default;
};

struct PickerView {
    std::string label;
    std::vector<PickerChoice> choices;
    std::string selected;
    bool enabled = true;
    ConsoleIntent intent = ConsoleIntent::selectProfile;
    bool operator==(const PickerView&) const = default;
};

struct BadgeView {
    std::string title;
    std::string symbol;
    ColorRole color = ColorRole::blue;
    bool operator==(const BadgeView&) const = default;
};

struct StatusLineView {
    std::string title;
    std::string value;
    bool monospaced = false;
    bool operator==(const StatusLineView&) const = default;
};

VESK_FIELDS(Rgb, red, green, blue)
VESK_FIELDS(Tint, color, opacity)
VESK_FIELDS(LabelView, text, symbol, color)
VESK_FIELDS(ButtonView, title, enabled, textColor, intent, argument, help)
VESK_FIELDS(PickerChoice, key, label)
VESK_FIELDS(PickerView, label, choices, selected, enabled, intent)
VESK_FIELDS(BadgeView, title, symbol, color)
VESK_FIELDS(StatusLineView, title, value, monospaced)

// The items joined by `separator`; the empty list gives the empty text.
std::string joinedTexts(const std::vector<std::string>& items, std::string_view separator);

}  // namespace vesk
