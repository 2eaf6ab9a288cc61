// A menu command whose title (and shortcut, when it has one) is plain text.
import QtQuick
import QtQuick.Controls

MenuItem {
    id: control
    property string shortcutText: ""
    contentItem: PlainLabel {
        text: control.shortcutText === "" ? control.text : control.text + "    " + control.shortcutText
        wrapMode: Text.NoWrap
        color: adapter.color("primary", control.enabled ? 1.0 : 0.35)
    }
}
