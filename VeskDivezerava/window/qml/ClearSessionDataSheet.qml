// The confirmation before the displayed data of a completed session is
// cleared. Return clears nothing; Escape cancels, as its Cancel does.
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
    width: 430
    height: content.implicitHeight + 48
    color: adapter.color("windowBackground")
    onClosing: adapter.perform("cancelClearSessionData")
    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16
        Shortcut { sequence: "Escape"; enabled: sheet.visible; onActivated: adapter.perform("cancelClearSessionData") }
        PlainLabel { text: sheet.sheet ? sheet.sheet.title : ""; font.pixelSize: 20; font.weight: Font.DemiBold }
        PlainLabel { text: sheet.sheet ? sheet.sheet.message : ""; color: adapter.color("secondary"); Layout.fillWidth: true }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            PlainButton { objectName: "clearDataCancel"; text: sheet.sheet ? sheet.sheet.cancel.title : ""; onClicked: adapter.perform("cancelClearSessionData") }
            PlainButton {
                objectName: "clearDataConfirm"
                text: sheet.sheet ? sheet.sheet.clear.title : ""
                role: sheet.sheet ? sheet.sheet.clear.textColor : "red"
                onClicked: adapter.perform("confirmClearSessionData")
            }
        }
    }
}
