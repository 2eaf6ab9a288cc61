// An error the application presents, in a window-modal dialog of its own:
// the error's description and OK (Return or Escape dismisses it too).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

Window {
    id: dialog
    property var error: null
    title: dialog.error ? dialog.error.title : ""
    modality: Qt.WindowModal
    flags: Qt.Dialog
    visible: !!dialog.error
    width: 420
    height: content.implicitHeight + 40
    color: adapter.color("windowBackground")
    onClosing: adapter.perform("dismissError")
    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16
        Shortcut { sequences: ["Return", "Enter", "Escape"]; enabled: dialog.visible; onActivated: adapter.perform("dismissError") }
        RowLayout {
            spacing: 12
            SymbolIcon { name: "exclamationmark.triangle.fill"; size: 28; tint: adapter.color("orange"); Layout.alignment: Qt.AlignTop }
            PlainLabel { objectName: "errorMessage"; text: dialog.error ? dialog.error.message : ""; Layout.fillWidth: true }
        }
        PlainButton {
            objectName: "errorOK"
            Layout.alignment: Qt.AlignRight
            text: dialog.error ? dialog.error.ok.title : ""
            highlighted: true
            onClicked: adapter.perform("dismissError")
        }
    }
}
