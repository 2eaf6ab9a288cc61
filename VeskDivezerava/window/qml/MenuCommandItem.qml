// One application menu command: its title, shortcut, enabling and check
// state come from the application model through the window's menu map.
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
    onTriggered: adapter.performMenu(command)
}
