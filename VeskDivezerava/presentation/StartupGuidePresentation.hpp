#pragma once
// The start-up guide: the operator's checklist before the first controlled
// session, its two emphasised steps, its buttons and its layout rules.

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskDivezerava/presentation/ConsoleState.hpp"
#include "VeskDivezerava/presentation/ConsoleViewParts.hpp"

namespace vesk {

struct GuideStepView {
    int number = 0;
    std::string symbol;
    std::string title;
    std::string detail;
    ColorRole color = ColorRole::accent;
    std::optional<LabelView> emphasis;
    Tint fill;
    Tint border;
    bool operator==(const GuideStepView&) const = default;
};

struct StartupGuideView {
    std::string iconSymbol;
    std::string title;
    std::string subtitle;
    std::string closeSymbol;
    std::string closeAccessibilityLabel;
    std::vector<GuideStepView> steps;
    std::string connectorSymbol;
    ButtonView openSettings;
    std::string dontShowLabel;
    bool dontShowChecked = false;
    ButtonView ready;
    bool operator==(const StartupGuideView&) const = default;
};

VESK_FIELDS(GuideStepView, number, symbol, title, detail, color, emphasis, fill, border)
VESK_FIELDS(StartupGuideView, iconSymbol, title, subtitle, closeSymbol, closeAccessibilityLabel, steps,
            connectorSymbol, openSettings, dontShowLabel, dontShowChecked, ready)

// The guide card: the covered width less 40, at most 760.
double startupGuideCardWidth(double coveredWidth);
// The guide's checklist: at most the covered height less 270, never below 180.
double startupGuideChecklistMaxHeight(double coveredHeight);
StartupGuideView startupGuide(const ConsoleState& state);

}  // namespace vesk
