// A menu command whose title is plain text.
import QtQuick
import QtQuick.Controls

MenuItem {
    id: control
    contentItem: PlainLabel {
        text: control.text
        wrapMode: Text.NoWrap
        color: adapter.color("primary", control.enabled ? 1.0 : 0.35)
    }
}
