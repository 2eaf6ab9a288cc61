// The first-run checklist over the whole window: modal, as an alert is.
// The window behind it is dimmed and takes neither the pointer nor the
// keyboard; Tab and Shift+Tab go round the guide's own controls, Return is
// "I’m ready" and Escape closes it as its close button does.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Popup {
    id: overlay
    property var guide: null
    readonly property bool shown: !!guide
    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    dim: true
    focus: true
    visible: shown
    closePolicy: Popup.CloseOnEscape
    onClosed: if (overlay.guide) adapter.perform("closeGuide")
    onOpened: forceFirstFocus()
    function forceFirstFocus() { overlay.contentItem.forceActiveFocus() }
    Overlay.modal: Rectangle { objectName: "guideDimming"; color: adapter.color("black", 0.28) }
    background: Item {}
    property bool alertOpen: false
    contentItem: Item {
        focus: true
        Shortcut { sequences: ["Return", "Enter"]; enabled: overlay.visible && !overlay.alertOpen; onActivated: adapter.perform("guideReady") }

        Rectangle {
            id: card
            objectName: "guideCard"
            anchors.centerIn: parent
            width: adapter.guideCardWidth(overlay.width)
            height: column.implicitHeight + 48
            radius: 18
            color: adapter.color("windowBackground")
            border.width: 1
            border.color: adapter.color("primary", 0.08)
            ColumnLayout {
                id: column
                anchors.fill: parent
                anchors.margins: 24
                spacing: 18
                RowLayout {
                    spacing: 14
                    Rectangle {
                        width: 48; height: 48; radius: 12
                        color: adapter.color("accent", 0.12)
                        SymbolIcon { anchors.centerIn: parent; name: overlay.guide ? overlay.guide.iconSymbol : ""; size: 30; tint: adapter.color("accent") }
                    }
                    ColumnLayout {
                        spacing: 4
                        Layout.fillWidth: true
                        PlainLabel { text: overlay.guide ? overlay.guide.title : ""; font.pixelSize: 20; font.weight: Font.DemiBold; Layout.fillWidth: true }
                        PlainLabel { text: overlay.guide ? overlay.guide.subtitle : ""; color: adapter.color("secondary"); Layout.fillWidth: true }
                    }
                    PlainButton {
                        objectName: "guideClose"
                        text: "\u2715"
                        flat: true
                        Accessible.name: overlay.guide ? overlay.guide.closeAccessibilityLabel : ""
                        onClicked: adapter.perform("closeGuide")
                    }
                }
                Rectangle { height: 1; Layout.fillWidth: true; color: adapter.color("secondary", 0.3) }
                ListView {
                    id: checklist
                    objectName: "guideChecklist"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(contentHeight, adapter.guideChecklistHeight(overlay.height))
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: overlay.guide ? overlay.guide.steps : []
                    // Always drawn, so that the steps below the fold are not missed.
                    ScrollBar.vertical: ScrollBar { objectName: "guideChecklistScrollBar"; policy: ScrollBar.AlwaysOn }
                    delegate: ColumnLayout {
                        id: step
                        required property var modelData
                        required property int index
                        width: checklist.width - 14
                        spacing: 0
                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: Math.max(58, stepRow.implicitHeight + 20)
                            radius: 10
                            color: adapter.color(step.modelData.fill.color, step.modelData.fill.opacity)
                            border.width: step.modelData.border.opacity > 0 ? 1 : 0
                            border.color: adapter.color(step.modelData.border.color, step.modelData.border.opacity)
                            RowLayout {
                                id: stepRow
                                anchors.fill: parent
                                anchors.margins: 10
                                spacing: 10
                                Rectangle {
                                    Layout.alignment: Qt.AlignTop
                                    width: 22; height: 22; radius: 11
                                    color: adapter.color(step.modelData.color)
                                    PlainLabel { anchors.centerIn: parent; text: String(step.modelData.number); color: "white"; font.bold: true; font.pixelSize: 11 }
                                }
                                ColumnLayout {
                                    spacing: 3
                                    Layout.fillWidth: true
                                    Layout.alignment: Qt.AlignTop
                                    SymbolLabel { visible: !!step.modelData.emphasis; label: step.modelData.emphasis || null; bold: true; pixelSize: 10; Layout.fillWidth: true }
                                    SymbolLabel { label: ({ text: step.modelData.title, symbol: step.modelData.symbol, color: "primary" }); bold: true; Layout.fillWidth: true }
                                    PlainLabel { text: step.modelData.detail; font.pixelSize: 11; color: adapter.color("secondary"); Layout.fillWidth: true }
                                }
                            }
                        }
                        SymbolIcon {
                            visible: step.index < checklist.count - 1
                            Layout.alignment: Qt.AlignHCenter
                            Layout.topMargin: 6
                            Layout.bottomMargin: 6
                            name: overlay.guide ? overlay.guide.connectorSymbol : ""
                            size: 18
                            tint: adapter.color("accent")
                        }
                    }
                }
                RowLayout {
                    spacing: 12
                    PlainButton {
                        objectName: "guideOpenSettings"
                        text: overlay.guide ? overlay.guide.openSettings.title : ""
                        ToolTip.visible: hovered
                        ToolTip.text: overlay.guide ? overlay.guide.openSettings.help : ""
                        onClicked: adapter.perform("openInternetSharingSettings")
                    }
                    Item { Layout.fillWidth: true }
                    PlainCheckBox {
                        objectName: "guideDontShow"
                        text: overlay.guide ? overlay.guide.dontShowLabel : ""
                        checked: overlay.guide ? overlay.guide.dontShowChecked : false
                        onToggled: adapter.perform("setDontShowGuide", checked ? "true" : "false")
                    }
                    PlainButton {
                        objectName: "guideReady"
                        text: overlay.guide ? overlay.guide.ready.title : ""
                        highlighted: true
                        onClicked: adapter.perform("guideReady")
                    }
                }
            }
        }
    }
}
