// A push button whose title is plain text, drawn in its colour role, with
// its symbol before the title when it has one, clear of its border. The
// space bar and Return press it; while it has the keyboard's focus a ring
// in the accent colour marks it, a flat one included.
import QtQuick
import QtQuick.Controls

Button {
    id: control
    property string role: "primary"
    property string symbol: ""
    horizontalPadding: 12
    verticalPadding: 5
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    // Return is the button the keyboard focused before it is any alert's or
    // sheet's default: Return on Cancel reached by Tab cancels. A button
    // focused by a click leaves Return to that default.
    Keys.onShortcutOverride: (event) => event.accepted = control.visualFocus && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
    contentItem: SymbolLabel {
        label: ({ text: control.text, symbol: control.symbol, color: control.role })
        opacityOfText: control.enabled ? 1.0 : 0.35
        wrapMode: Text.NoWrap
        textAlignment: Text.AlignHCenter
    }
    FocusFrame { control: control; anchors.fill: parent; anchors.margins: -1; z: 1 }
}
