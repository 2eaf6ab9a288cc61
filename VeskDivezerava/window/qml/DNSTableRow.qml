// One row of the DNS activity table: its cells in fixed-width frames, centred
// on the row's middle, each text wrapping inside its frame, never cut. The
// header is in the window's face at semibold weight, the rows monospaced; a
// row has no colour of its own.
import QtQuick

Rectangle {
    id: row
    property var cells: []
    property var widths: []
    property real spacing: 10
    property real padding: 3
    property bool header: false
    property color textColor: adapter.color("primary")
    color: "transparent"
    implicitWidth: cellRow.implicitWidth
    implicitHeight: cellRow.implicitHeight + 2 * padding
    Row {
        id: cellRow
        y: row.padding
        spacing: row.spacing
        Repeater {
            model: row.cells
            delegate: PlainLabel {
                required property string modelData
                required property int index
                width: row.widths[index] || 80
                y: (cellRow.height - height) / 2
                text: modelData
                color: row.textColor
                font.weight: row.header ? Font.DemiBold : Font.Normal
                font.pixelSize: 11
                monospaced: !row.header
            }
        }
    }
}
