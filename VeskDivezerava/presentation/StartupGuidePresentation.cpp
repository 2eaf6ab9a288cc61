/*
 * Builds the getting started guide as plain records: eight numbered steps from a fixed table, the
 * texts around them and two buttons. Of all this only the launch checkbox depends on the state.
 * The two size functions stand apart from startupGuide and work out the card's limits from the
 * area it covers.
 */
#include "VeskDivezerava/presentation/StartupGuidePresentation.hpp"

#include <algorithm>

namespace vesk {

// Stays 40 narrower than the covered area until it reaches the cap: a width of 700 gives 660, a
// width of 1000 gives 760.
double startupGuideCardWidth(double coveredWidth) { return std::min(coveredWidth - 40, 760.0); }

// The floor of 180 takes over below a covered height of 450: 800 gives 530, while 400 would give
// 130 and is raised to 180.
double startupGuideChecklistMaxHeight(double coveredHeight) { return std::max(coveredHeight - 270, 180.0); }

StartupGuideView startupGuide(const ConsoleState& state) {
    struct Step {
        const char* symbol;
        const char* title;
        const char* detail;
    };
    // The order of the entries is their numbering, and the loop below singles out numbers 2 and 6.
    // Inserting or moving a step means adjusting those tests, or the safety emphasis lands on the
    // wrong step.
    static const Step steps[] = {
        {"iphone.slash", "Disconnect the device",
         "Before VESK starts, make sure the iPhone or iPad is not connected to this Mac."},
        {"shield", "Turn off Internet Sharing", "Verify that macOS Internet Sharing is off before connecting the device."},
        {"cable.connector", "Connect the device",
         "Connect it by USB, unlock it if requested, and allow macOS time to create its network interface."},
        {"slider.horizontal.3", "Choose a policy", "Select the policy that limits this particular controlled session."},
        {"play.circle", "Start the session",
         "Wait for the blue In Progress state to become green Active before using the device path."},
        {"checklist", "Perform the scoped work",
         "Use only the access permitted by the active policy and observe the live diagnostics when needed."},
        {"stop.circle", "Stop the session", "Stop the controlled path as soon as the work is complete."},
        {"archivebox", "Save the forensic report",
         "Use File \u2192 Save Session Evidence Log\u2026 to choose the archive location and contents."},
    };
    StartupGuideView guide;
    guide.iconSymbol = "shield.lefthalf.filled.badge.checkmark";
    guide.title = "Before the first controlled session";
    guide.subtitle = "A short operator checklist for a clean, attributable USB session.";
    guide.closeSymbol = "xmark";
    guide.closeAccessibilityLabel = "Close getting started guide";
    int number = 0;
    for (const auto& step : steps) {
        // The number is raised before use, so the first step is 1. Each step starts with the
        // accent colour and no emphasis, and its fill and border are set further down.
        GuideStepView view{++number, step.symbol, step.title, step.detail, ColorRole::accent, std::nullopt, {}, {}};
        if (number == 2) {
            view.color = ColorRole::orange;
            view.emphasis = LabelView{"REQUIRED SAFETY CHECK \u2014 MUST BE OFF BEFORE CONNECTING",
                                      "exclamationmark.triangle.fill", ColorRole::orange};
        } else if (number == 6) {
            view.color = ColorRole::blue;
            view.emphasis = LabelView{"SCOPED WORK ONLY \u2014 ACTIVE POLICY APPLIES", "checklist.checked", ColorRole::blue};
        }
        // Must come after the branches above, as it reads the emphasis and colour they set. Steps
        // 2 and 6 are tinted in their own colour; the other six get a faint primary fill and a
        // clear border.
        if (view.emphasis) {
            view.fill = {view.color, 0.10};
            view.border = {view.color, 0.45};
        } else {
            view.fill = {ColorRole::primary, 0.045};
            view.border = {ColorRole::clear, 0};
        }
        // The record is moved into the list, so view must not be read after this.
        guide.steps.push_back(std::move(view));
    }
    guide.connectorSymbol = "arrow.down.circle.fill";
    guide.openSettings = {"Open Internet Sharing Settings", true, ColorRole::primary,
                          ConsoleIntent::openInternetSharingSettings, "",
                          "Open macOS Sharing settings; VESK does not change Internet Sharing automatically."};
    guide.dontShowLabel = "Don\u2019t show this guide at launch";
    // The label is worded as a refusal while the state holds the positive setting, hence the
    // negation: a guide that is shown at launch leaves the box unchecked.
    guide.dontShowChecked = !state.guide.showStartupGuideOnLaunch;
    guide.ready = {"I\u2019m ready", true, ColorRole::primary, ConsoleIntent::guideReady, "", ""};
    return guide;
}

}  // namespace vesk
