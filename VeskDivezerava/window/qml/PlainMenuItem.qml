// A menu command whose title and shortcut are plain text: the title after
// the check box's room (on a toggle), the shortcut set against the right
// edge before the submenu arrow's room, and the item as wide as all of it.
import QtQuick
import QtQuick.Controls

MenuItem {
    id: control
    property string shortcutText: ""
    readonly property real checkRoom: checkable && indicator ? indicator.width + spacing : 0
    readonly property real arrowRoom: subMenu && arrow ? arrow.width + spacing : 0
    contentItem: PlainLabel {
        leftPadding: control.checkRoom
        rightPadding: control.arrowRoom + (shortcut.visible ? 24 + shortcut.implicitWidth : 0)
        text: control.text
        wrapMode: Text.NoWrap
        verticalAlignment: Text.AlignVCenter
        color: adapter.color("primary", control.enabled ? 1.0 : 0.35)
        PlainLabel {
            id: shortcut
            visible: control.shortcutText !== ""
            anchors.right: parent.right
            anchors.rightMargin: control.arrowRoom
            anchors.verticalCenter: parent.verticalCenter
            text: control.shortcutText
            wrapMode: Text.NoWrap
            color: adapter.color("secondary", control.enabled ? 1.0 : 0.35)
        }
    }
}
