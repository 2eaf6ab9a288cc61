// One application menu command: its title, shortcut, enabling and check
// state come from the application model through the window's menu map. The
// command runs once its menu has closed: one that opens a dialog of its own
// (the profile picker runs until the operator chooses) would otherwise leave
// the menu drawn open over it.
import QtQuick
import QtQuick.Controls

PlainMenuItem {
    required property string command
    readonly property var entry: window.menuEntry(command)
    text: entry.title
    shortcutText: entry.shortcut || ""
    enabled: entry.enabled
    checkable: entry.isToggle === true
    checked: entry.checked === true
    onTriggered: menu.runWhenClosed(command)
}
