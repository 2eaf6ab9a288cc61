// A checkbox whose label is plain text; the space bar and Return toggle it.
import QtQuick
import QtQuick.Controls

CheckBox {
    id: control
    Keys.onReturnPressed: { toggle(); toggled() }
    Keys.onEnterPressed: { toggle(); toggled() }
    contentItem: PlainLabel {
        text: control.text
        leftPadding: control.indicator.width + control.spacing
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }
}
