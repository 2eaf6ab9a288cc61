// The about panel: the application's name, its version text from the bundle
// and the credits, in a window-modal window of its own.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

Window {
    id: panel
    property var about: null
    title: panel.about ? panel.about.title : ""
    modality: Qt.WindowModal
    flags: Qt.Dialog
    visible: !!panel.about
    width: 380
    height: content.implicitHeight + 48
    color: adapter.color("windowBackground")
    onClosing: adapter.perform("closeAbout")
    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 24
        spacing: 10
        Shortcut { sequences: ["Return", "Enter", "Escape"]; enabled: panel.visible; onActivated: adapter.perform("closeAbout") }
        SymbolIcon { name: "shield.lefthalf.filled.badge.checkmark"; size: 48; tint: adapter.color("accent"); Layout.alignment: Qt.AlignHCenter }
        PlainLabel { objectName: "aboutTitle"; text: panel.about ? panel.about.title : ""; font.bold: true; font.pixelSize: 16; Layout.alignment: Qt.AlignHCenter }
        PlainLabel { objectName: "aboutVersion"; text: panel.about ? panel.about.version : ""; font.pixelSize: 11; Layout.alignment: Qt.AlignHCenter }
        PlainLabel {
            objectName: "aboutCredits"
            text: panel.about ? panel.about.credits : ""
            font.pixelSize: 11
            color: adapter.color("secondary")
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        PlainButton { objectName: "aboutOK"; Layout.alignment: Qt.AlignHCenter; text: panel.about ? panel.about.ok.title : ""; onClicked: adapter.perform("closeAbout") }
    }
}
