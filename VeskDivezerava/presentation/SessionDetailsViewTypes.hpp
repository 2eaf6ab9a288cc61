#pragma once
// The small view records the Session details tab's panels share: a colour
// role, a label with its symbol, a labelled status row and a button with the
// action the window runs when it is clicked. The window draws them; it
// decides nothing itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorPreflightSnapshot.hpp"
#include "VeskCore/contract/OperatorSessionSnapshot.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"
#include "VeskDivezerava/core/UnresolvedSessionMarker.hpp"

namespace vesk {

// The items joined by `separator`; the empty list gives the empty text.
inline std::string joinedTexts(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text += separator;
        text += items[i];
    }
    return text;
}

// The colour roles the Session details tab names; raw values are the
// console's colour role names.
VESK_ENUM_RAW(DetailsColorRole,
              (primary, "primary"), (secondary, "secondary"), (orange, "orange"), (red, "red"), (green, "green"),
              (blue, "blue"), (controlBackground, "controlBackground"))

// What a button of the tab does when clicked.
VESK_ENUM_RAW(SessionDetailsAction,
              (verifyRecovery, "verifyRecovery"),
              (raiseRecoverControlledPath, "raiseRecoverControlledPath"),
              (copyDNSEvent, "copyDNSEvent"))

struct DetailsLabel {
    std::string text;
    std::string symbol;
    DetailsColorRole color = DetailsColorRole::primary;
    bool operator==(const DetailsLabel&) const = default;
};
VESK_FIELDS(DetailsLabel, text, symbol, color)

// The console's labelled value row: title, flexible space, value.
struct DetailsStatusLine {
    std::string title;
    std::string value;
    bool monospaced = false;
    bool operator==(const DetailsStatusLine&) const = default;
};
VESK_FIELDS(DetailsStatusLine, title, value, monospaced)

struct DetailsButton {
    std::string title;
    std::string symbol;
    bool enabled = true;
    DetailsColorRole titleColor = DetailsColorRole::primary;
    SessionDetailsAction action = SessionDetailsAction::verifyRecovery;
    std::string help;
    bool operator==(const DetailsButton&) const = default;
};
VESK_FIELDS(DetailsButton, title, symbol, enabled, titleColor, action, help)

// The view model's values the Session details tab reads, copied once per
// render (published and computed values alike), plus the console's
// `diagnosticsExpanded` view state.
struct SessionDetailsInputs {
    std::optional<std::string> sessionID;
    std::optional<OperatorSessionSnapshot> sessionSnapshot;
    std::optional<OperatorPreflightSnapshot> preflight;
    std::string selectedInterface;
    std::optional<UnresolvedSessionMarker> unresolvedSessionMarker;
    std::optional<std::string> recoveryResultMessage;
    bool recoveryResultSucceeded = false;
    bool isWorking = false;
    std::optional<std::string> helperConnectionFailureMessage;
    bool isConnectingToHelper = true;
    std::vector<std::string> dnsGatePublishedAddresses;
    std::optional<OperatorSessionViewModel::SessionProfilePresentation> retainedSessionProfilePresentation;
    std::optional<std::string> evidenceLocation;
    bool diagnosticsExpanded = false;
};

// The inputs as `model` holds them now.
SessionDetailsInputs sessionDetailsInputsOf(const OperatorSessionViewModel& model, bool diagnosticsExpanded);

}  // namespace vesk
