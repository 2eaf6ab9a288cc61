// The persistent session log, in a window-modal window of its own (its text
// area is wider than the console's minimum). Read-only; Return closes it.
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
        Shortcut { sequences: ["Return", "Enter"]; enabled: sheet.visible; onActivated: adapter.perform("closeSessionLog") }
        PlainLabel { text: sheet.sheet ? sheet.sheet.title : ""; font.pixelSize: 20; font.weight: Font.DemiBold }
        PlainLabel { text: sheet.sheet ? sheet.sheet.subtitle : ""; font.pixelSize: 11; color: adapter.color("secondary"); Layout.fillWidth: true }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 760
            Layout.minimumHeight: 460
            TextArea {
                objectName: "sessionLogText"
                readOnly: true
                textFormat: TextEdit.PlainText
                font.family: "monospace"
                font.pixelSize: 11
                text: sheet.sheet ? sheet.sheet.text : ""
            }
        }
        RowLayout {
            Layout.fillWidth: true
            PlainLabel { text: sheet.sheet ? sheet.sheet.footer : ""; font.pixelSize: 11; color: adapter.color("secondary"); Layout.fillWidth: true }
            PlainButton { objectName: "sessionLogClose"; text: sheet.sheet ? sheet.sheet.close.title : ""; onClicked: adapter.perform("closeSessionLog") }
        }
    }
}
