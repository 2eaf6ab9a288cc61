// One row of the DNS activity table: its cells in fixed-width frames, centred
// on the row's middle. A row keeps to one line. In the columns of open
// length (`elided`: the name, the decision, the addresses) a text longer than
// its cell ends in an ellipsis there and shows whole while the pointer rests
// on it (and in the selected event's detail); every other cell shows its
// text whole, as it is. The header's titles wrap in their cells instead,
// whole. The header is in the window's face at semibold weight, the rows
// monospaced; a row has no colour of its own.
import QtQuick

Rectangle {
    id: row
    property var cells: []
    property var widths: []
    // The positions of the columns whose texts may be cut to their cells.
    property var elided: []
    property real spacing: 10
    property real padding: 3
    property bool header: false
    // The table's one tooltip, which shows a cut cell whole.
    property var toolTip: null
    // The header's titles may take two lines; the layout check holds the rows to one.
    readonly property bool titleRow: header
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
                id: cell
                required property string modelData
                required property int index
                width: row.widths[index] || 80
                y: (cellRow.height - height) / 2
                text: modelData
                color: row.textColor
                font.weight: row.header ? Font.DemiBold : Font.Normal
                font.pixelSize: 11
                monospaced: !row.header
                wrapMode: row.header ? Text.Wrap : Text.NoWrap
                // Held to its line by design where the whole text is one hover away.
                readonly property bool heldToOneLine: !row.header && row.elided.indexOf(index) >= 0
                elide: heldToOneLine ? Text.ElideRight : Text.ElideNone
                HoverHandler {
                    enabled: !row.header && !!row.toolTip
                    onHoveredChanged: {
                        if (hovered && cell.truncated) {
                            row.toolTip.parent = cell
                            row.toolTip.show(cell.text)
                        } else if (row.toolTip.parent === cell) {
                            row.toolTip.hide()
                        }
                    }
                }
            }
        }
    }
}
