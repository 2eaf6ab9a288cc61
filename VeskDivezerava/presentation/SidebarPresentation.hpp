#pragma once
// The sidebar: the window title, the session and helper rows, the profile
// and device interface pickers, the import status, the review-only
// quarantine's rows and warning, the session controls and the diagnostics.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskDivezerava/presentation/ConsoleState.hpp"
#include "VeskDivezerava/presentation/ConsoleViewParts.hpp"

namespace vesk {

struct ReviewRowView {
    std::string id;
    LabelView heading;
    std::vector<std::string> lines;
    std::optional<ButtonView> deleteButton;
    bool operator==(const ReviewRowView&) const = default;
};

struct ReconciliationWarningView {
    LabelView heading;
    std::string text;
    bool operator==(const ReconciliationWarningView&) const = default;
};

struct SidebarView {
    std::string windowTitle;
    LabelView sessionRow;
    LabelView helperRow;
    PickerView profilePicker;
    PickerView interfacePicker;
    std::optional<std::string> profileImportStatus;
    std::vector<ReviewRowView> reviewRows;
    std::optional<ReconciliationWarningView> reconciliationWarning;
    std::vector<ButtonView> sessionControls;
    // Present only while the persistent session log is enabled.
    std::optional<std::vector<ButtonView>> diagnostics;
    bool operator==(const SidebarView&) const = default;
};

VESK_FIELDS(ReviewRowView, id, heading, lines, deleteButton)
VESK_FIELDS(ReconciliationWarningView, heading, text)
VESK_FIELDS(SidebarView, windowTitle, sessionRow, helperRow, profilePicker, interfacePicker, profileImportStatus,
            reviewRows, reconciliationWarning, sessionControls, diagnostics)

ReviewRowView quarantineReviewRow(const QuarantinedLocalProfileInspection& inspection, std::int64_t manifestVersion);
SidebarView sidebar(const ConsoleState& state);

}  // namespace vesk
