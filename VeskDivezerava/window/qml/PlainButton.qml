// A push button whose title is plain text, drawn in its colour role, with
// its symbol before the title when it has one.
import QtQuick
import QtQuick.Controls

Button {
    id: control
    property string role: "primary"
    property string symbol: ""
    contentItem: SymbolLabel {
        label: ({ text: control.text, symbol: control.symbol, color: control.role })
        opacityOfText: control.enabled ? 1.0 : 0.35
        wrapMode: Text.NoWrap
        textAlignment: Text.AlignHCenter
    }
}
