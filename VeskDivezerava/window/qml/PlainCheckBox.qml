// A checkbox whose label is plain text; the space bar and Return toggle it.
// Reached by the keyboard, it takes Return before the default of the guide
// or sheet it is in; focused by a click, it leaves Return to that default.
import QtQuick
import QtQuick.Controls

CheckBox {
    id: control
    Keys.onReturnPressed: { toggle(); toggled() }
    Keys.onEnterPressed: { toggle(); toggled() }
    Keys.onShortcutOverride: (event) => event.accepted = control.visualFocus && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
    contentItem: PlainLabel {
        text: control.text
        leftPadding: control.indicator.width + control.spacing
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }
}
