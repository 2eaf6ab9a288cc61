// One row of the DNS activity table: its cells in fixed-width columns.
import QtQuick

Rectangle {
    id: row
    property var cells: []
    property var widths: []
    property bool bold: false
    signal pressed()
    implicitWidth: cellRow.implicitWidth
    implicitHeight: cellRow.implicitHeight + 6
    Row {
        id: cellRow
        y: 3
        Repeater {
            model: row.cells
            delegate: PlainLabel {
                required property string modelData
                required property int index
                width: row.widths[index] || 80
                leftPadding: 4
                rightPadding: 4
                text: modelData
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                font.bold: row.bold
                font.pixelSize: 12
                font.family: index === 0 ? "monospace" : ""
            }
        }
    }
    MouseArea { anchors.fill: parent; onPressed: row.pressed() }
}
