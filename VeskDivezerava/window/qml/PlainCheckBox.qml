// A checkbox whose label is plain text.
import QtQuick
import QtQuick.Controls

CheckBox {
    id: control
    contentItem: PlainLabel {
        text: control.text
        leftPadding: control.indicator.width + control.spacing
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
    }
}
