// The console's labelled value row: title, flexible space, value.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: line
    property var status: null
    Layout.fillWidth: true
    spacing: 12
    PlainLabel {
        objectName: line.objectName ? line.objectName + "Title" : ""
        text: line.status ? line.status.title : ""
        color: adapter.color("secondary")
        wrapMode: Text.NoWrap
    }
    // The value takes the rest of the line, set against its right edge, and
    // wraps there: a width bound to the line's own would let a long value
    // widen the line, and the panel with it, past the window.
    PlainLabel {
        objectName: line.objectName ? line.objectName + "Value" : ""
        text: line.status ? line.status.value : ""
        monospaced: !!(line.status && line.status.monospaced)
        horizontalAlignment: Text.AlignRight
        Layout.fillWidth: true
    }
}
