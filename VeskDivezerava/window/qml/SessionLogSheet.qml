// The persistent session log, in a window-modal window of its own (its text
// area is wider than the console's minimum). Read-only: its rows are the
// view model's log as it is now, each line wrapped between words (a word
// longer than the line, as a hash is, breaks where the line ends); Return
// and Escape close it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

Window {
    id: sheet
    property var sheet: null
    title: sheet.sheet ? sheet.sheet.title : ""
    modality: Qt.WindowModal
    visible: !!sheet.sheet
    width: 760 + 44
    height: 460 + 180
    color: adapter.color("windowBackground")
    onClosing: adapter.perform("closeSessionLog")
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 22
        spacing: 14
        focus: true
        Shortcut { sequences: ["Return", "Enter", "Escape"]; enabled: sheet.visible; onActivated: adapter.perform("closeSessionLog") }
        PlainLabel { text: sheet.sheet ? sheet.sheet.title : ""; font.pixelSize: 20; font.weight: Font.DemiBold }
        PlainLabel { text: sheet.sheet ? sheet.sheet.subtitle : ""; font.pixelSize: 11; color: adapter.color("secondary"); Layout.fillWidth: true }
        // Only the rows on screen exist; a click selects a line, a drag or a
        // shift-click a range, and Ctrl+C copies it (Ctrl+A selects all).
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 760
            Layout.minimumHeight: 460
            color: adapter.color("controlBackground")
            border.width: 1
            border.color: adapter.color("secondary", 0.3)
            ListView {
                id: lines
                objectName: "sessionLogLines"
                property int anchorRow: -1
                property int currentRow: -1
                readonly property int firstSelected: Math.min(anchorRow, currentRow)
                readonly property int lastSelected: Math.max(anchorRow, currentRow)
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                model: sheet.sheet ? adapter.sessionLogLines : null
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                delegate: Rectangle {
                    id: row
                    required property int index
                    required property string line
                    width: lines.width - 12
                    height: rowText.implicitHeight
                    color: index >= lines.firstSelected && index <= lines.lastSelected && lines.firstSelected >= 0
                           ? adapter.color("accent", 0.25) : "transparent"
                    PlainLabel {
                        id: rowText
                        width: parent.width
                        text: row.line
                        wrapMode: Text.Wrap
                        monospaced: true
                        font.pixelSize: 11
                    }
                }
                function rowAt(y) {
                    const found = indexAt(0, contentY + y)
                    return found >= 0 ? found : (y < 0 ? 0 : count - 1)
                }
                function copySelection() { if (firstSelected >= 0) adapter.sessionLogLines.copy(firstSelected, lastSelected) }
                MouseArea {
                    anchors.fill: parent
                    anchors.rightMargin: 12
                    onPressed: (mouse) => {
                        const hit = lines.rowAt(mouse.y)
                        if (!(mouse.modifiers & Qt.ShiftModifier) || lines.anchorRow < 0) lines.anchorRow = hit
                        lines.currentRow = hit
                        lines.forceActiveFocus()
                    }
                    onPositionChanged: (mouse) => { if (pressed) lines.currentRow = lines.rowAt(mouse.y) }
                }
                Shortcut { sequences: [StandardKey.Copy]; enabled: sheet.visible; onActivated: lines.copySelection() }
                Shortcut {
                    sequences: [StandardKey.SelectAll]
                    enabled: sheet.visible
                    onActivated: { lines.anchorRow = 0; lines.currentRow = lines.count - 1 }
                }
                onCountChanged: if (anchorRow >= count) { anchorRow = -1; currentRow = -1 }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            PlainLabel { text: sheet.sheet ? sheet.sheet.footer : ""; font.pixelSize: 11; color: adapter.color("secondary"); Layout.fillWidth: true }
            PlainButton { objectName: "sessionLogClose"; text: sheet.sheet ? sheet.sheet.close.title : ""; onClicked: adapter.perform("closeSessionLog") }
        }
    }
}
