// The bundle's third-party notices, in a window-modal window of its own and
// the console's type: headings, paragraphs and list items as the document
// has them, scrolled with a bar always shown, by the pointer or the keys
// (the arrows by a line, Page Up and Page Down by a page, Home and End).
// Return or Escape closes it.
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
    width: 680
    height: 600
    minimumWidth: 420
    minimumHeight: 300
    color: adapter.color("windowBackground")
    onClosing: adapter.perform("closeThirdPartyNotices")
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 22
        spacing: 14
        Shortcut {
            sequences: ["Return", "Enter", "Escape"]
            enabled: sheet.visible
            onActivated: adapter.perform("closeThirdPartyNotices")
        }
        PlainLabel { text: sheet.sheet ? sheet.sheet.title : ""; font.pixelSize: 20; font.weight: Font.DemiBold }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: adapter.color("controlBackground")
            border.width: 1
            border.color: adapter.color("secondary", 0.3)
            ScrollView {
                id: document
                objectName: "noticesDocument"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                contentWidth: availableWidth
                contentHeight: blocks.implicitHeight + 28
                rightPadding: 12
                focus: true
                // Scrolls the document by `by`, held to its ends.
                function scrollBy(by) {
                    const flick = document.contentItem
                    flick.contentY = Math.max(0, Math.min(flick.contentY + by, flick.contentHeight - flick.height))
                }
                Keys.onPressed: (event) => {
                    const page = Math.max(40, document.height - 40)
                    if (event.key === Qt.Key_Down) scrollBy(40)
                    else if (event.key === Qt.Key_Up) scrollBy(-40)
                    else if (event.key === Qt.Key_PageDown || event.key === Qt.Key_Space) scrollBy(page)
                    else if (event.key === Qt.Key_PageUp) scrollBy(-page)
                    else if (event.key === Qt.Key_Home) scrollBy(-document.contentItem.contentHeight)
                    else if (event.key === Qt.Key_End) scrollBy(document.contentItem.contentHeight)
                    else return
                    event.accepted = true
                }
                ScrollBar.vertical: ScrollBar {
                    objectName: "noticesScrollBar"
                    parent: document
                    x: document.width - width
                    height: document.height
                    policy: document.contentHeight > document.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }
                ColumnLayout {
                    id: blocks
                    x: 14
                    y: 14
                    width: document.availableWidth - 28
                    spacing: 8
                    Repeater {
                        model: sheet.sheet ? sheet.sheet.blocks : []
                        delegate: RowLayout {
                            id: block
                            required property var modelData
                            required property int index
                            readonly property string kind: modelData.kind
                            Layout.fillWidth: true
                            Layout.topMargin: kind === "section" ? 10 : kind === "subsection" ? 4 : 0
                            spacing: 6
                            PlainLabel {
                                visible: block.kind === "listItem"
                                text: "\u2022"
                                wrapMode: Text.NoWrap
                                Layout.alignment: Qt.AlignTop
                                Layout.leftMargin: 6
                            }
                            PlainLabel {
                                objectName: "noticesBlock-" + block.index
                                text: block.modelData.text
                                font.pixelSize: block.kind === "title" ? 18 : block.kind === "section" ? 16
                                                : block.kind === "subsection" ? 14 : 13
                                font.weight: block.kind === "title" || block.kind === "section" || block.kind === "subsection"
                                             ? Font.DemiBold : Font.Normal
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignTop
                            }
                        }
                    }
                }
            }
        }
        PlainButton {
            objectName: "noticesClose"
            Layout.alignment: Qt.AlignRight
            text: sheet.sheet ? sheet.sheet.close.title : ""
            onClicked: adapter.perform(sheet.sheet.close.intent, sheet.sheet.close.argument)
        }
    }
}
