// The window tests' layout check over small windows that each show one fault
// a person would see, and one that shows none: each fault is found, and
// found alone.

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

#include <gtest/gtest.h>

#include "VeskDivezerava/window/testing/WindowTestSupport.hpp"

namespace vesk {
namespace {

// The faults of the fixture's window, or one line saying why there are none to read.
std::vector<std::string> fixtureFaults(const std::string& fixture) {
    QQmlApplicationEngine engine;
    engine.load(QUrl::fromLocalFile(QString::fromStdString(std::string(VESK_WINDOW_LAYOUT_FIXTURES_DIR) + "/" + fixture)));
    if (engine.rootObjects().isEmpty()) return {"(did not load)"};
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) return {"(no window)"};
    testing::settleWindow();
    return testing::windowLayoutFaults(window);
}

TEST(WindowLayoutCheck, FindsEachFaultAloneAndNoneInACleanWindow) {
    struct Case {
        const char* fixture;
        std::string fault;  // the one fault's beginning, empty for none
    };
    const std::vector<Case> cases{
        {"Clean.qml", ""},
        {"Elided.qml", "cut short: \"A long name that does not fit\""},
        {"ColumnOutsideClip.qml", "cut off where it cannot be scrolled to: \"DNS mode\""},
        {"SerifFace.qml", "drawn in DejaVu Serif, not the window's face: \"Pending\""},
        {"SymbolOverText.qml", "a symbol ("},
        {"RaisedSymbol.qml", "a symbol off its text's line: \"Live diagnostics\""},
        {"ClippedMenu.qml", "cut off where it cannot be scrolled to: \"Shift+Ctrl+S\""},
        {"BrokenName.qml", "broken over lines beside room for it on one: \"Apple Activation\""},
        {"CoveredText.qml", "drawn under "},
        {"HiddenControl.qml", "out of view with no scroll bar to reach it: \"Emergency isolation\""},
        {"BarBesideTable.qml", "a scroll bar out of view beside what it scrolls ("},
        {"WrappedCell.qml", "wrapped in its fixed cell: \"Blocked by profile (REFUSED)\""},
        {"SpilledCell.qml", "wider than its fixed cell: \"2147483647\""},
        {"LowContrast.qml", "too little contrast against what is drawn behind it (1."},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> faults = fixtureFaults(c.fixture);
        std::string listed;
        for (const std::string& fault : faults) listed += "\n  " + fault;
        if (c.fault.empty()) {
            EXPECT_TRUE(faults.empty()) << c.fixture << listed;
            continue;
        }
        ASSERT_EQ(faults.size(), 1u) << c.fixture << listed;
        EXPECT_EQ(faults[0].substr(0, c.fault.size()), c.fault) << c.fixture << listed;
    }
}

}  // namespace
}  // namespace vesk
