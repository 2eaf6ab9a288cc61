// The left column: session and helper rows, profile and interface pickers,
// review-only profiles and the session controls.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ScrollView {
    id: sidebar
    property var view: ({})
    clip: true
    contentWidth: availableWidth
    ColumnLayout {
        width: sidebar.availableWidth
        spacing: 8
        PlainLabel { text: "Session"; font.bold: true; color: adapter.color("secondary"); Layout.topMargin: 10 }
        SymbolLabel { objectName: "sessionRow"; label: sidebar.view.sessionRow; Layout.fillWidth: true }
        SymbolLabel { objectName: "helperRow"; label: sidebar.view.helperRow; Layout.fillWidth: true }

        PlainLabel { text: "Profile"; font.bold: true; color: adapter.color("secondary"); Layout.topMargin: 10 }
        PlainPicker {
            objectName: "profilePicker"
            Layout.fillWidth: true
            choices: sidebar.view.profilePicker ? sidebar.view.profilePicker.choices : []
            selectedKey: sidebar.view.profilePicker ? sidebar.view.profilePicker.selected : ""
            enabled: sidebar.view.profilePicker ? sidebar.view.profilePicker.enabled : false
            onPicked: (key) => adapter.perform("selectProfile", key)
        }
        PlainPicker {
            objectName: "interfacePicker"
            Layout.fillWidth: true
            choices: sidebar.view.interfacePicker ? sidebar.view.interfacePicker.choices : []
            selectedKey: sidebar.view.interfacePicker ? sidebar.view.interfacePicker.selected : ""
            enabled: sidebar.view.interfacePicker ? sidebar.view.interfacePicker.enabled : false
            onPicked: (key) => adapter.perform("selectInterface", key)
        }
        PlainLabel {
            objectName: "profileImportStatus"
            visible: !!sidebar.view.profileImportStatus
            text: sidebar.view.profileImportStatus || ""
            maximumLineCount: 3
            elide: Text.ElideRight
            font.pixelSize: 11
            color: adapter.color("secondary")
            Layout.fillWidth: true
        }
        Repeater {
            model: sidebar.view.reviewRows || []
            delegate: Rectangle {
                id: reviewRow
                required property var modelData
                objectName: "reviewRow-" + modelData.id
                Layout.fillWidth: true
                radius: 6
                color: adapter.color("orange", 0.10)
                implicitHeight: reviewColumn.implicitHeight + 16
                ColumnLayout {
                    id: reviewColumn
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 4
                    SymbolLabel { label: reviewRow.modelData.heading; bold: true; pixelSize: 11; Layout.fillWidth: true }
                    Repeater {
                        model: reviewRow.modelData.lines
                        delegate: PlainLabel {
                            required property var modelData
                            text: modelData
                            font.pixelSize: 10
                            color: adapter.color("orange")
                            Layout.fillWidth: true
                        }
                    }
                    PlainButton {
                        objectName: "deleteRetainedCopy-" + reviewRow.modelData.id
                        visible: !!reviewRow.modelData.deleteButton
                        text: reviewRow.modelData.deleteButton ? reviewRow.modelData.deleteButton.title : ""
                        onClicked: adapter.perform(reviewRow.modelData.deleteButton.intent, reviewRow.modelData.deleteButton.argument)
                    }
                }
            }
        }
        Rectangle {
            objectName: "reconciliationWarning"
            visible: !!sidebar.view.reconciliationWarning
            Layout.fillWidth: true
            radius: 6
            color: adapter.color("red", 0.10)
            implicitHeight: warningColumn.implicitHeight + 16
            ColumnLayout {
                id: warningColumn
                anchors.fill: parent
                anchors.margins: 8
                spacing: 4
                SymbolLabel {
                    label: sidebar.view.reconciliationWarning ? sidebar.view.reconciliationWarning.heading : null
                    bold: true
                    pixelSize: 11
                    Layout.fillWidth: true
                }
                PlainLabel {
                    text: sidebar.view.reconciliationWarning ? sidebar.view.reconciliationWarning.text : ""
                    color: adapter.color("red")
                    font.pixelSize: 10
                    Layout.fillWidth: true
                }
            }
        }

        PlainLabel { text: "Session controls"; font.bold: true; color: adapter.color("secondary"); Layout.topMargin: 10 }
        Repeater {
            model: sidebar.view.sessionControls || []
            delegate: PlainButton {
                required property var modelData
                required property int index
                objectName: ["startSessionButton", "stopSessionButton", "emergencyIsolationButton"][index]
                Layout.fillWidth: true
                text: modelData.title
                role: modelData.textColor
                enabled: modelData.enabled
                onClicked: adapter.perform(modelData.intent, modelData.argument)
            }
        }

        PlainLabel {
            visible: !!sidebar.view.diagnostics
            text: "Diagnostics"
            font.bold: true
            color: adapter.color("secondary")
            Layout.topMargin: 10
        }
        Repeater {
            model: sidebar.view.diagnostics || []
            delegate: PlainButton {
                required property var modelData
                required property int index
                objectName: ["sessionLogButton", "clearSessionLogButton"][index]
                Layout.fillWidth: true
                text: modelData.title
                role: modelData.textColor
                enabled: modelData.enabled
                onClicked: adapter.perform(modelData.intent, modelData.argument)
            }
        }
        Item { Layout.fillHeight: true }
    }
}
