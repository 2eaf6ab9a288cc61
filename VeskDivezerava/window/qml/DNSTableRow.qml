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
    // Fixed-width frames 10 points apart, in the caption size: the header
    // semibold, the rows monospaced.
    Row {
        id: cellRow
        y: 3
        spacing: 10
        Repeater {
            model: row.cells
            delegate: PlainLabel {
                required property string modelData
                required property int index
                width: row.widths[index] || 80
                text: modelData
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                font.weight: row.bold ? Font.DemiBold : Font.Normal
                font.pixelSize: 11
                font.family: row.bold ? "" : "monospace"
            }
        }
    }
    MouseArea { anchors.fill: parent; onPressed: row.pressed() }
}
