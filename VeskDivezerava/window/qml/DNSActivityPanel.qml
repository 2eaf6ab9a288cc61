// The DNS activity panel: search, filter, sort and the live switch; the
// current window's status and the addresses PF permits; then the decision
// table with its summary and the selected row's detail, the legacy log lines
// of an older helper, or the empty text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: panel
    property var view: ({})
    readonly property var status: view.operatorStatus || ({})
    readonly property var permitted: status.permittedAddresses || ({})
    readonly property var table: view.table || null
    spacing: 8

    PlainLabel { text: panel.view.heading || ""; font.bold: true; font.pixelSize: 14 }
    PlainLabel { text: panel.view.caption || ""; color: adapter.color("secondary"); Layout.fillWidth: true }

    Flow {
        Layout.fillWidth: true
        spacing: 8
        PlainTextField {
            objectName: "dnsSearch"
            text: panel.view.search || ""
            placeholder: panel.view.searchPlaceholder || ""
            onEdited: (typed) => adapter.perform("setDNSSearch", typed)
        }
        PlainPicker {
            objectName: "dnsFilter"
            implicitWidth: 150
            choices: panel.view.filterChoices || []
            selectedKey: panel.view.filter || ""
            onPicked: (key) => adapter.perform("setDNSFilter", key)
        }
        PlainPicker {
            objectName: "dnsSort"
            implicitWidth: 150
            choices: panel.view.sortChoices || []
            selectedKey: panel.view.sort || ""
            onPicked: (key) => adapter.perform("setDNSSort", key)
        }
        Switch {
            id: live
            objectName: "dnsLiveFollow"
            // The style places its switch beside a text it knows of, and in the middle otherwise.
            text: panel.view.liveFollowTitle || ""
            checked: !!panel.view.liveFollow
            onToggled: adapter.perform("setDNSLiveFollow", checked ? "true" : "false")
            contentItem: PlainLabel {
                text: live.text
                leftPadding: live.indicator.width + live.spacing
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.NoWrap
            }
        }
    }

    // What the gate and the packet filter report now.
    StatusLine { objectName: "dnsCurrentWindow"; status: panel.status.currentWindow || null }
    RowLayout {
        Layout.fillWidth: true
        PlainLabel { text: panel.permitted.title || ""; color: adapter.color("secondary"); wrapMode: Text.NoWrap }
        PlainLabel {
            objectName: "dnsPermittedHeader"
            text: panel.permitted.headerValue || ""
            horizontalAlignment: Text.AlignRight
            Layout.fillWidth: true
        }
    }
    Flow {
        Layout.fillWidth: true
        spacing: 6
        visible: (panel.permitted.chips || []).length > 0
        Repeater {
            model: panel.permitted.chips || []
            delegate: Rectangle {
                required property var modelData
                required property int index
                objectName: "permittedAddress-" + index
                radius: 4
                color: adapter.color("green", 0.12)
                implicitWidth: addressLabel.implicitWidth + 12
                implicitHeight: addressLabel.implicitHeight + 6
                Accessible.name: modelData.accessibilityLabel
                PlainLabel {
                    id: addressLabel
                    anchors.centerIn: parent
                    text: parent.modelData.address
                    font.family: "monospace"
                    wrapMode: Text.NoWrap
                }
            }
        }
    }
    StatusLine { objectName: "dnsStopVerification"; status: panel.status.stopVerification || null }

    // The decision table.
    ColumnLayout {
        visible: !!panel.table
        Layout.fillWidth: true
        spacing: 6
        PlainLabel {
            objectName: "dnsSummaryHeader"
            text: panel.table ? panel.table.summary.header : ""
            font.bold: true
            Layout.fillWidth: true
        }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: panel.table ? panel.table.summary.chips : []
                delegate: Rectangle {
                    required property var modelData
                    objectName: "dnsChip-" + modelData.label
                    radius: 5
                    color: adapter.color(modelData.color, modelData.tintOpacity)
                    implicitWidth: chipText.implicitWidth + 14
                    implicitHeight: chipText.implicitHeight + 6
                    PlainLabel {
                        id: chipText
                        objectName: "dnsChipText-" + parent.modelData.label
                        anchors.centerIn: parent
                        text: parent.modelData.text
                        wrapMode: Text.NoWrap
                        color: adapter.color(parent.modelData.color)
                    }
                }
            }
        }
        Repeater {
            model: panel.table ? panel.table.scopeNote : []
            delegate: PlainLabel {
                required property string modelData
                text: modelData
                color: adapter.color("secondary")
                font.pixelSize: 11
                Layout.fillWidth: true
            }
        }
        // Wider than the panel: the cells past its edge are cut off.
        Item {
            objectName: "dnsTable"
            Layout.fillWidth: true
            implicitHeight: tableColumn.implicitHeight
            clip: true
            Column {
                id: tableColumn
                DNSTableRow {
                    cells: panel.table ? panel.table.headerCells : []
                    widths: panel.table ? panel.table.columnWidths : []
                    bold: true
                    color: adapter.color("secondary", 0.12)
                }
                Repeater {
                    model: panel.table ? panel.table.rows : []
                    delegate: DNSTableRow {
                        required property var modelData
                        objectName: "dnsRow-" + modelData.position
                        cells: modelData.cells
                        widths: panel.table ? panel.table.columnWidths : []
                        color: modelData.selected ? adapter.color("accent", 0.18)
                                                  : (modelData.position % 2 ? adapter.color("secondary", 0.05) : "transparent")
                        // Later: the selection rebuilds the rows, this one included.
                        onPressed: {
                            const eventID = modelData.eventID
                            Qt.callLater(function() { adapter.perform("selectDNSEvent", eventID) })
                        }
                    }
                }
            }
        }
        // The selected decision.
        Rectangle {
            id: detailBox
            objectName: "dnsEventDetail"
            visible: !!(panel.table && panel.table.detail)
            readonly property var detail: panel.table && panel.table.detail ? panel.table.detail : null
            Layout.fillWidth: true
            radius: 6
            color: adapter.color("accent", 0.06)
            implicitHeight: detailColumn.implicitHeight + 16
            ColumnLayout {
                id: detailColumn
                anchors.fill: parent
                anchors.margins: 8
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    PlainLabel { text: detailBox.detail ? detailBox.detail.heading : ""; font.bold: true; Layout.fillWidth: true }
                    PlainButton {
                        id: copyButton
                        objectName: "dnsCopyButton"
                        readonly property var button: detailBox.detail ? detailBox.detail.copy : null
                        text: button ? button.title : ""
                        enabled: !!(button && button.enabled)
                        ToolTip.visible: hovered && !!button
                        ToolTip.text: button ? button.help : ""
                        onClicked: adapter.perform(button.intent, button.argument)
                    }
                }
                Repeater {
                    model: detailBox.detail ? detailBox.detail.lines : []
                    delegate: PlainLabel {
                        required property string modelData
                        required property int index
                        objectName: "dnsDetailLine-" + index
                        text: modelData
                        font.family: "monospace"
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    // An older helper's raw lines, every one shown, repeats included.
    ColumnLayout {
        visible: !!panel.view.legacyLines
        Layout.fillWidth: true
        spacing: 2
        PlainLabel { objectName: "dnsLegacyCaption"; text: panel.view.legacyCaption || ""; color: adapter.color("secondary"); Layout.fillWidth: true }
        Repeater {
            model: panel.view.legacyLines || []
            delegate: PlainLabel {
                required property string modelData
                required property int index
                objectName: "dnsLegacyLine-" + index
                text: modelData
                font.family: "monospace"
                Layout.fillWidth: true
            }
        }
    }
    PlainLabel {
        objectName: "dnsEmptyText"
        visible: !!panel.view.emptyText
        text: panel.view.emptyText || ""
        color: adapter.color("secondary")
    }
    StatusLine { objectName: "dnsExportLocation"; visible: !!panel.view.exportLocation; status: panel.view.exportLocation || null }
}
