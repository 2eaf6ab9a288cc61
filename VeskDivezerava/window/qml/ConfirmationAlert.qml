// The confirmation alert of the pending action: title, message, the
// confirming and the cancel button. Return confirms only where the alert
// allows it; Escape and any other way of closing cancel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Popup {
    id: popup
    property var alert: null
    readonly property string alertID: alert ? alert.id : ""
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 420
    modal: true
    focus: true
    visible: !!alert
    closePolicy: Popup.CloseOnEscape
    onClosed: if (popup.alert) adapter.perform("cancelAlert")
    contentItem: ColumnLayout {
        spacing: 12
        focus: true
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: popup.visible && !!popup.alert && popup.alert.returnConfirms
            onActivated: adapter.perform("confirmAlert")
        }
        PlainLabel { objectName: "alertTitle"; text: popup.alert ? popup.alert.title : ""; font.bold: true; font.pixelSize: 15; Layout.fillWidth: true }
        PlainLabel {
            objectName: "alertMessage"
            visible: !!(popup.alert && popup.alert.message)
            text: popup.alert && popup.alert.message ? popup.alert.message : ""
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10
            PlainButton { objectName: "alertCancel"; text: popup.alert ? popup.alert.cancel.title : ""; onClicked: adapter.perform("cancelAlert") }
            PlainButton {
                objectName: "alertPrimary"
                text: popup.alert ? popup.alert.primary.title : ""
                role: popup.alert && popup.alert.primary.role === "destructive" ? "red" : "accent"
                onClicked: adapter.perform("confirmAlert")
            }
        }
    }
}
