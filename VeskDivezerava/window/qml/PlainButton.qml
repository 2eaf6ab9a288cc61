// A push button whose title is plain text, drawn in its colour role.
import QtQuick
import QtQuick.Controls

Button {
    id: control
    property string role: "primary"
    contentItem: PlainLabel {
        text: control.text
        wrapMode: Text.NoWrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: adapter.color(control.role, control.enabled ? 1.0 : 0.35)
    }
}
