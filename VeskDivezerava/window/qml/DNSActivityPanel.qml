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
    PlainLabel { text: panel.view.caption || ""; font.pixelSize: 11; color: adapter.color("secondary"); Layout.fillWidth: true }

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
                    monospaced: true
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
        // The table, wider than the column, scrolls sideways; below its
        // header the rows scroll in an area of bounded height that makes only
        // the rows in view. Its vertical bar stays at the column's edge.
        Item {
            id: tableFrame
            Layout.fillWidth: true
            implicitHeight: tableScroll.height + tableBar.height
            readonly property var table: panel.table
            Flickable {
                id: tableScroll
                objectName: "dnsTable"
                width: tableFrame.width - rowBar.width
                height: tableColumn.implicitHeight
                contentWidth: tableFrame.table ? tableFrame.table.width : 0
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.horizontal: ScrollBar {
                    id: tableBar
                    objectName: "dnsTableScrollBar"
                    parent: tableFrame
                    x: 0
                    y: tableScroll.height
                    width: tableScroll.width
                    policy: ScrollBar.AlwaysOn
                }
                Column {
                    id: tableColumn
                    width: tableScroll.contentWidth
                    spacing: 2
                    DNSTableRow {
                        id: headerRow
                        objectName: "dnsTableHeader"
                        header: true
                        cells: tableFrame.table ? tableFrame.table.headerCells : []
                        widths: tableFrame.table ? tableFrame.table.columnWidths : []
                        spacing: tableFrame.table ? tableFrame.table.columnSpacing : 10
                        textColor: adapter.color("secondary")
                    }
                    ListView {
                        id: rowList
                        objectName: "dnsRows"
                        width: tableColumn.width
                        height: tableFrame.table ? Math.max(tableFrame.table.rowArea.minimum,
                                                            Math.min(tableFrame.table.rowArea.maximum, contentHeight))
                                                 : 0
                        clip: true
                        spacing: 2
                        boundsBehavior: Flickable.StopAtBounds
                        model: tableFrame.table ? tableFrame.table.rows : []
                        ScrollBar.vertical: rowBar
                        delegate: DNSTableRow {
                            required property var modelData
                            objectName: "dnsRow-" + modelData.position
                            cells: modelData.cells
                            widths: tableFrame.table ? tableFrame.table.columnWidths : []
                            spacing: tableFrame.table ? tableFrame.table.columnSpacing : 10
                            padding: tableFrame.table ? tableFrame.table.rowPadding : 3
                            // Later: the selection rebuilds the rows, this one included.
                            onPressed: {
                                const eventID = modelData.eventID
                                Qt.callLater(function() { adapter.perform("selectDNSEvent", eventID) })
                            }
                        }
                    }
                }
            }
            ScrollBar {
                id: rowBar
                objectName: "dnsRowsScrollBar"
                orientation: Qt.Vertical
                policy: ScrollBar.AlwaysOn
                x: tableFrame.width - width
                y: rowList.y
                height: rowList.height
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
                        flat: true
                        symbol: detailBox.detail ? detailBox.detail.copySymbol : ""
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
                        monospaced: true
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    // An older helper's raw lines, every one shown, repeats included, each
    // on one line: an area of bounded height scrolls them, and sideways to
    // the end of the longest.
    ColumnLayout {
        id: legacy
        visible: !!panel.view.legacyLines
        Layout.fillWidth: true
        spacing: 4
        readonly property var lines: panel.view.legacyLines || []
        readonly property string longest: {
            var found = ""
            for (var i = 0; i < lines.length; ++i)
                if (lines[i].length > found.length) found = lines[i]
            return found
        }
        PlainLabel { objectName: "dnsLegacyCaption"; text: panel.view.legacyCaption || ""; font.pixelSize: 11; color: adapter.color("secondary"); Layout.fillWidth: true }
        PlainLabel { id: legacySample; visible: false; monospaced: true; font.pixelSize: 11; wrapMode: Text.NoWrap; text: legacy.longest }
        // The bars sit beside and below the lines, never over them.
        Item {
            Layout.fillWidth: true
            implicitHeight: legacyList.height + legacyHorizontalBar.height
            ListView {
                id: legacyList
                objectName: "dnsLegacyLines"
                width: parent.width - legacyVerticalBar.width
                height: panel.view.legacyArea
                        ? Math.max(panel.view.legacyArea.minimum, Math.min(panel.view.legacyArea.maximum, contentHeight))
                        : 110
                clip: true
                spacing: 2
                model: legacy.lines
                contentWidth: Math.max(width, legacySample.implicitWidth)
                flickableDirection: Flickable.AutoFlickDirection
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: legacyVerticalBar
                ScrollBar.horizontal: legacyHorizontalBar
                delegate: PlainLabel {
                    required property string modelData
                    required property int index
                    objectName: "dnsLegacyLine-" + index
                    width: legacyList.contentWidth
                    text: modelData
                    monospaced: true
                    font.pixelSize: 11
                    wrapMode: Text.NoWrap
                }
            }
            ScrollBar {
                id: legacyVerticalBar
                objectName: "dnsLegacyScrollBar"
                orientation: Qt.Vertical
                policy: ScrollBar.AlwaysOn
                x: legacyList.width
                height: legacyList.height
            }
            ScrollBar {
                id: legacyHorizontalBar
                orientation: Qt.Horizontal
                policy: ScrollBar.AlwaysOn
                y: legacyList.height
                width: legacyList.width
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
