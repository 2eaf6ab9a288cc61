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
    contentItem: SymbolLabel {
        label: ({ text: control.text, symbol: control.symbol, color: control.role })
        opacityOfText: control.enabled ? 1.0 : 0.35
        wrapMode: Text.NoWrap
        textAlignment: Text.AlignHCenter
    }
    FocusFrame { control: control; anchors.fill: parent; anchors.margins: -1; z: 1 }
}
