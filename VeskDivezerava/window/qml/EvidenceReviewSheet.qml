// What the evidence archive will hold, before it is exported. Return saves,
// Escape cancels and forgets the chosen destination.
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
    width: 520
    height: content.implicitHeight + 48
    color: adapter.color("windowBackground")
    onClosing: adapter.perform("cancelEvidenceReview")
    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18
        focus: true
        Shortcut { sequences: ["Return", "Enter"]; enabled: sheet.visible; onActivated: adapter.perform("saveEvidence") }
        Shortcut { sequence: "Escape"; enabled: sheet.visible; onActivated: adapter.perform("cancelEvidenceReview") }
        PlainLabel { text: sheet.sheet ? sheet.sheet.title : ""; font.pixelSize: 20; font.weight: Font.DemiBold }
        PlainLabel { text: sheet.sheet ? sheet.sheet.intro : ""; color: adapter.color("secondary"); Layout.fillWidth: true }
        PlainLabel { text: sheet.sheet ? sheet.sheet.alwaysIncludedTitle : ""; font.bold: true }
        Repeater {
            model: sheet.sheet ? sheet.sheet.alwaysIncluded : []
            delegate: SymbolLabel { required property var modelData; label: modelData; Layout.fillWidth: true }
        }
        PlainLabel { text: sheet.sheet ? sheet.sheet.optionalTitle : ""; font.bold: true }
        PlainCheckBox {
            objectName: "supportDiagnosticsToggle"
            text: sheet.sheet ? sheet.sheet.toggleLabel : ""
            checked: sheet.sheet ? sheet.sheet.includeSupportDiagnostics : false
            onToggled: adapter.perform("setIncludeSupportDiagnostics", checked ? "true" : "false")
        }
        PlainLabel { text: sheet.sheet ? sheet.sheet.optionalNote : ""; font.pixelSize: 11; color: adapter.color("secondary"); Layout.fillWidth: true }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            PlainButton { objectName: "evidenceCancel"; text: sheet.sheet ? sheet.sheet.cancel.title : ""; onClicked: adapter.perform("cancelEvidenceReview") }
            PlainButton { objectName: "evidenceSave"; text: sheet.sheet ? sheet.sheet.save.title : ""; onClicked: adapter.perform("saveEvidence") }
        }
    }
}
