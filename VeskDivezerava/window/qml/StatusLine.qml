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
    Item { Layout.fillWidth: true }
    PlainLabel {
        objectName: line.objectName ? line.objectName + "Value" : ""
        text: line.status ? line.status.value : ""
        font.family: line.status && line.status.monospaced ? "monospace" : ""
        horizontalAlignment: Text.AlignRight
        Layout.maximumWidth: line.width * 0.7
    }
}
