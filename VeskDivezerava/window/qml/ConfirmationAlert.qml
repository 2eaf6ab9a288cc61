// The confirmation alert of the pending action: title, message, the
// confirming and the cancel button, on a card over the window dimmed behind
// it, as modal as it is. Return confirms only where the alert allows it;
// Escape and any other way of closing cancel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Popup {
    id: popup
    property var alert: null
    readonly property string alertID: alert ? alert.id : ""
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 440
    padding: 22
    modal: true
    dim: true
    focus: true
    visible: !!alert
    closePolicy: Popup.CloseOnEscape
    // Above the start-up guide, which it may open over.
    z: 1
    onClosed: if (popup.alert) adapter.perform("cancelAlert")
    Overlay.modal: Rectangle { objectName: "alertDimming"; color: adapter.color("black", 0.28) }
    background: Rectangle {
        objectName: "alertCard"
        radius: 12
        color: adapter.color("windowBackground")
        border.width: 1
        border.color: adapter.color("primary", 0.12)
        // A soft edge below the card lifts it off the dimmed window.
        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.topMargin: 4
            anchors.bottomMargin: -6
            anchors.leftMargin: -2
            anchors.rightMargin: -2
            radius: 14
            color: adapter.color("black", 0.14)
        }
    }
    contentItem: ColumnLayout {
        spacing: 14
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
            Layout.topMargin: 6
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
