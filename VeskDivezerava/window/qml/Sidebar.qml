// The left column: session and helper rows, profile and interface pickers,
// review-only profiles and the session controls. The session controls and
// the diagnostics keep their place at every window height: what the
// Profile section has below its pickers (the import status, the review
// rows and the reconciliation warning) scrolls in the room left between,
// with its scroll bar shown.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: sidebar
    property var view: ({})
    property real leftPadding: 0
    property real rightPadding: 0
    readonly property bool hasProfileNotes: !!view.profileImportStatus || (view.reviewRows || []).length > 0
                                            || !!view.reconciliationWarning
    clip: true

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: sidebar.leftPadding
        anchors.rightMargin: sidebar.rightPadding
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

        // The notes take what they need, up to the room the controls leave.
        ScrollView {
            id: notes
            objectName: "profileNotes"
            visible: sidebar.hasProfileNotes
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: notesColumn.implicitHeight
            Layout.maximumHeight: notesColumn.implicitHeight
            clip: true
            contentWidth: availableWidth
            contentHeight: notesColumn.implicitHeight
            // The bar keeps to its own strip beside the rows, shown whenever they scroll.
            rightPadding: 10
            ScrollBar.vertical: ScrollBar {
                id: notesBar
                objectName: "profileNotesScrollBar"
                parent: notes
                x: notes.width - width
                height: notes.availableHeight
                policy: notes.contentHeight > notes.availableHeight + 0.5 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            ColumnLayout {
                id: notesColumn
                width: notes.availableWidth
                spacing: 8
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
                        readonly property string textColor: modelData.heading.color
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
                            SymbolLabel { label: reviewRow.modelData.heading; bold: true; pixelSize: 12; Layout.fillWidth: true }
                            Repeater {
                                model: reviewRow.modelData.lines
                                delegate: PlainLabel {
                                    required property var modelData
                                    text: modelData
                                    font.pixelSize: 11
                                    color: adapter.ink(reviewRow.textColor)
                                    Layout.fillWidth: true
                                }
                            }
                            PlainButton {
                                objectName: "deleteRetainedCopy-" + reviewRow.modelData.id
                                visible: !!reviewRow.modelData.deleteButton
                                text: reviewRow.modelData.deleteButton ? reviewRow.modelData.deleteButton.title : ""
                                role: reviewRow.modelData.deleteButton ? reviewRow.modelData.deleteButton.textColor : "primary"
                                onClicked: adapter.perform(reviewRow.modelData.deleteButton.intent, reviewRow.modelData.deleteButton.argument)
                            }
                        }
                    }
                }
                Rectangle {
                    id: warningBox
                    objectName: "reconciliationWarning"
                    visible: !!sidebar.view.reconciliationWarning
                    readonly property var warning: sidebar.view.reconciliationWarning || null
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
                            label: warningBox.warning ? warningBox.warning.heading : null
                            bold: true
                            pixelSize: 12
                            Layout.fillWidth: true
                        }
                        PlainLabel {
                            text: warningBox.warning ? warningBox.warning.text : ""
                            color: adapter.ink(warningBox.warning ? warningBox.warning.heading.color : "red")
                            font.pixelSize: 11
                            Layout.fillWidth: true
                        }
                    }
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
        // Without notes the sections keep to the top.
        Item { visible: !sidebar.hasProfileNotes; Layout.fillHeight: true }
        Item { implicitHeight: 2 }
    }
}
