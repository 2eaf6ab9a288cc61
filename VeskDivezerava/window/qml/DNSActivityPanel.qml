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
    spacing: 10

    PlainLabel { text: panel.view.heading || ""; font.bold: true; font.pixelSize: 14 }
    PlainLabel { text: panel.view.caption || ""; font.pixelSize: 11; color: adapter.color("secondary"); Layout.fillWidth: true }
    // The search field, and below it the row of the filter, the sort and the
    // live switch. Tab takes them in the order they are written here, the
    // grid placing them: the row first, then the search field, which leads
    // straight into the table it narrows however many rows that holds.
    // Shift+Tab goes back the same way.
    GridLayout {
        Layout.fillWidth: true
        columns: 1
        rowSpacing: panel.spacing
        // The pickers give up room before the switch does; what is left stays free.
        RowLayout {
            objectName: "dnsControls"
            Layout.row: 1
            Layout.column: 0
            Layout.fillWidth: true
            spacing: 8
            PlainPicker {
                objectName: "dnsFilter"
                Layout.fillWidth: true
                Layout.preferredWidth: 150
                Layout.maximumWidth: 150
                Layout.alignment: Qt.AlignVCenter
                choices: panel.view.filterChoices || []
                selectedKey: panel.view.filter || ""
                onPicked: (key) => adapter.perform("setDNSFilter", key)
            }
            PlainPicker {
                objectName: "dnsSort"
                Layout.fillWidth: true
                Layout.preferredWidth: 160
                Layout.maximumWidth: 160
                Layout.alignment: Qt.AlignVCenter
                choices: panel.view.sortChoices || []
                selectedKey: panel.view.sort || ""
                onPicked: (key) => adapter.perform("setDNSSort", key)
            }
            Switch {
                id: live
                objectName: "dnsLiveFollow"
                Layout.alignment: Qt.AlignVCenter
                Layout.minimumWidth: implicitWidth
                // The style places its switch beside a text it knows of, and in the middle otherwise.
                text: panel.view.liveFollowTitle || ""
                font.pixelSize: 11
                checked: !!panel.view.liveFollow
                onToggled: adapter.perform("setDNSLiveFollow", checked ? "true" : "false")
                Keys.onReturnPressed: { toggle(); toggled() }
                Keys.onEnterPressed: { toggle(); toggled() }
                // Its mark while the keyboard's focus is on it, as every control has.
                FocusFrame { control: live; anchors.fill: parent; anchors.margins: -2; z: 1 }
                contentItem: PlainLabel {
                    objectName: "dnsLiveFollowTitle"
                    text: live.text
                    font.pixelSize: 11
                    leftPadding: live.indicator.width + live.spacing
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.NoWrap
                }
            }
            Item { Layout.fillWidth: true }
        }
        PlainTextField {
            objectName: "dnsSearch"
            Layout.row: 0
            Layout.column: 0
            Layout.fillWidth: true
            text: panel.view.search || ""
            placeholder: panel.view.searchPlaceholder || ""
            onEdited: (typed) => adapter.perform("setDNSSearch", typed)
        }
    }

    // What the gate and the packet filter report now.
    ColumnLayout {
        objectName: "dnsOperatorStatus"
        Layout.fillWidth: true
        spacing: 4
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
                // A capsule on the tint, the address in caption type, monospaced.
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    objectName: "permittedAddress-" + index
                    radius: height / 2
                    color: panel.permitted.chipTint ? adapter.color(panel.permitted.chipTint.color, panel.permitted.chipTint.opacity)
                                                    : "transparent"
                    implicitWidth: addressLabel.implicitWidth + 14
                    implicitHeight: addressLabel.implicitHeight + 6
                    Accessible.name: modelData.accessibilityLabel
                    PlainLabel {
                        id: addressLabel
                        anchors.centerIn: parent
                        text: parent.modelData.address
                        monospaced: true
                        font.pixelSize: 11
                        wrapMode: Text.NoWrap
                    }
                }
            }
        }
        StatusLine { objectName: "dnsStopVerification"; status: panel.status.stopVerification || null }
    }

    // The decision table, its parts as far apart as the panel's.
    ColumnLayout {
        visible: !!panel.table
        Layout.fillWidth: true
        spacing: panel.spacing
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
                    radius: height / 2
                    color: adapter.color(modelData.color, modelData.tintOpacity)
                    implicitWidth: chipText.implicitWidth + 14
                    implicitHeight: chipText.implicitHeight + 6
                    PlainLabel {
                        id: chipText
                        objectName: "dnsChipText-" + parent.modelData.label
                        anchors.centerIn: parent
                        text: parent.modelData.text
                        wrapMode: Text.NoWrap
                        color: adapter.ink(parent.modelData.color)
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
        // The table, wider than the column: its rows scroll both ways in an
        // area of bounded height that makes only the rows in view, the header
        // follows them sideways, and both bars keep to the area's edges (the
        // rows' on the right, the sideways one below), in view at every size.
        Item {
            id: tableView
            objectName: "dnsTable"
            readonly property var table: panel.table
            Layout.fillWidth: true
            implicitHeight: header.height + 2 + rowList.height + sidewaysBar.height
            clip: true
            // The header scrolls sideways with the rows, and only with them.
            Flickable {
                id: header
                width: rowList.width
                height: headerRow.implicitHeight
                clip: true
                interactive: false
                contentWidth: headerRow.width
                contentX: rowList.contentX
                DNSTableRow {
                    id: headerRow
                    objectName: "dnsTableHeader"
                    header: true
                    cells: tableView.table ? tableView.table.headerCells : []
                    widths: tableView.table ? tableView.table.columnWidths : []
                    spacing: tableView.table ? tableView.table.columnSpacing : 10
                    textColor: adapter.color("secondary")
                }
            }
            ToolTip {
                id: cellTip
                objectName: "dnsCellToolTip"
                delay: 300
                y: -implicitHeight - 4
                contentItem: PlainLabel { text: cellTip.text; monospaced: true; font.pixelSize: 11; wrapMode: Text.NoWrap }
            }
            // One Tab stop however many rows it holds: the arrows move the
            // focused row, framed, Home and End to the first and the last,
            // Page Up and Page Down by a page of rows in view; Space or
            // Return shows the focused row's detail. Tab leaves the table.
            ListView {
                id: rowList
                objectName: "dnsRows"
                // The focused row's place, kept while the rows are made anew.
                property int keptIndex: 0
                y: header.height + 2
                width: tableView.width - rowBar.width
                height: tableView.table ? Math.max(tableView.table.rowArea.minimum,
                                                   Math.min(tableView.table.rowArea.maximum, contentHeight))
                                        : 0
                contentWidth: tableView.table ? tableView.table.width : 0
                clip: true
                spacing: 2
                boundsBehavior: Flickable.StopAtBounds
                flickableDirection: Flickable.HorizontalAndVerticalFlick
                activeFocusOnTab: true
                keyNavigationEnabled: false
                // The focused row's frame, while the table has the keyboard's focus.
                highlightFollowsCurrentItem: true
                highlightMoveDuration: 0
                highlightResizeDuration: 0
                highlight: Rectangle {
                    objectName: "dnsRowFocusFrame"
                    z: 2
                    visible: rowList.activeFocus
                    width: rowList.contentWidth
                    color: "transparent"
                    border.width: 2
                    border.color: adapter.color("accent")
                    radius: 2
                }
                currentIndex: 0
                model: tableView.table ? tableView.table.rows : []
                ScrollBar.vertical: ScrollBar {
                    id: rowBar
                    objectName: "dnsRowsScrollBar"
                    parent: tableView
                    x: tableView.width - width
                    y: rowList.y
                    height: rowList.height
                    // Shown while there is something to scroll: a bar whose handle fills it moves nothing.
                    policy: rowList.contentHeight > rowList.height + 0.5 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }
                ScrollBar.horizontal: ScrollBar {
                    id: sidewaysBar
                    objectName: "dnsTableScrollBar"
                    parent: tableView
                    x: 0
                    y: rowList.y + rowList.height
                    width: rowList.width
                    policy: rowList.contentWidth > rowList.width + 0.5 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }
                // Rows made anew (a selection, a new state) keep the focused row's place.
                onCountChanged: Qt.callLater(function() { rowList.focusRow(rowList.keptIndex, false) })
                // Moves the focused row to `index` (held to the rows there are)
                // and, when `show`, scrolls it into view.
                function focusRow(index, show) {
                    if (count === 0) return
                    const at = Math.max(0, Math.min(index, count - 1))
                    keptIndex = at
                    currentIndex = at
                    if (!show) return
                    positionViewAtIndex(at, ListView.Contain)
                    // And the page around the table, to the row.
                    const shown = currentItem
                    if (shown && ApplicationWindow.window && ApplicationWindow.window.showWhole)
                        Qt.callLater(function() { if (shown.parent) ApplicationWindow.window.showWhole(shown) })
                }
                // Rows a page holds: those in view, less one kept in sight.
                function pageRows() {
                    const row = currentItem ? currentItem.height + spacing : 20
                    return Math.max(1, Math.floor(height / row) - 1)
                }
                function selectFocusedRow() {
                    if (currentItem) currentItem.select()
                }
                Keys.onUpPressed: focusRow(currentIndex - 1, true)
                Keys.onDownPressed: focusRow(currentIndex + 1, true)
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Home) focusRow(0, true)
                    else if (event.key === Qt.Key_End) focusRow(count - 1, true)
                    else if (event.key === Qt.Key_PageUp) focusRow(currentIndex - pageRows(), true)
                    else if (event.key === Qt.Key_PageDown) focusRow(currentIndex + pageRows(), true)
                    else if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) selectFocusedRow()
                    else return
                    event.accepted = true
                }
                // A row is a plain button for the pointer: a click selects it
                // and gives the table the focus there; a sideways drag that
                // starts on it scrolls and selects nothing. It takes no Tab stop.
                delegate: AbstractButton {
                    id: rowButton
                    required property var modelData
                    required property int index
                    objectName: "dnsRow-" + modelData.position
                    readonly property var cells: modelData.cells
                    readonly property string eventID: modelData.eventID
                    width: tableView.table ? tableView.table.width : 0
                    focusPolicy: Qt.NoFocus
                    padding: 0
                    Accessible.name: modelData.cells.join(", ")
                    background: Rectangle { color: "transparent" }
                    contentItem: DNSTableRow {
                        cells: rowButton.cells
                        toolTip: cellTip
                        widths: tableView.table ? tableView.table.columnWidths : []
                        elided: tableView.table ? tableView.table.elidedColumns : []
                        spacing: tableView.table ? tableView.table.columnSpacing : 10
                        padding: tableView.table ? tableView.table.rowPadding : 3
                    }
                    // Later: the selection makes the rows anew, this one included.
                    function select() {
                        const selected = eventID
                        Qt.callLater(function() { adapter.perform("selectDNSEvent", selected) })
                    }
                    onClicked: {
                        rowList.focusRow(index, false)
                        rowList.forceActiveFocus(Qt.MouseFocusReason)
                        select()
                    }
                }
            }
        }
        // The selected decision.
        ColumnLayout {
            id: detailBox
            objectName: "dnsEventDetail"
            visible: !!(panel.table && panel.table.detail)
            readonly property var detail: panel.table && panel.table.detail ? panel.table.detail : null
            Layout.fillWidth: true
            spacing: 3
            RowLayout {
                Layout.fillWidth: true
                PlainLabel {
                    objectName: "dnsDetailHeading"
                    text: detailBox.detail ? detailBox.detail.heading : ""
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: adapter.color("secondary")
                    wrapMode: Text.NoWrap
                }
                Item { Layout.fillWidth: true }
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
                    font.pixelSize: 11
                    color: adapter.color("secondary")
                    Layout.fillWidth: true
                }
            }
        }
    }

    // An older helper's raw lines, each held to one line, in an area of
    // bounded height that scrolls them. Each line keeps its own row while it
    // stays in the helper's window (a repeat is its text's next occurrence),
    // so the lines in view stay where they are as the window moves on.
    ColumnLayout {
        id: legacy
        visible: !!panel.view.legacyLines
        Layout.fillWidth: true
        spacing: panel.spacing
        readonly property var lines: panel.view.legacyLines || []
        onLinesChanged: {
            const seen = {}
            const wanted = []
            for (const line of lines) {
                seen[line] = (seen[line] || 0) + 1
                wanted.push({ key: seen[line] + "\n" + line, line: line })
            }
            const keys = {}
            for (const entry of wanted) keys[entry.key] = true
            for (let i = legacyRows.count - 1; i >= 0; --i)
                if (!keys[legacyRows.get(i).key]) legacyRows.remove(i)
            for (let i = 0; i < wanted.length; ++i) {
                if (i < legacyRows.count && legacyRows.get(i).key === wanted[i].key) continue
                let at = -1
                for (let j = i + 1; j < legacyRows.count && at < 0; ++j)
                    if (legacyRows.get(j).key === wanted[i].key) at = j
                if (at >= 0) legacyRows.move(at, i, 1)
                else legacyRows.insert(i, wanted[i])
            }
        }
        ListModel { id: legacyRows }
        PlainLabel { objectName: "dnsLegacyCaption"; text: panel.view.legacyCaption || ""; font.pixelSize: 11; color: adapter.color("secondary"); Layout.fillWidth: true }
        ListView {
            id: legacyList
            objectName: "dnsLegacyLines"
            Layout.fillWidth: true
            implicitHeight: panel.view.legacyArea
                            ? Math.max(panel.view.legacyArea.minimum, Math.min(panel.view.legacyArea.maximum, contentHeight))
                            : 110
            clip: true
            spacing: 2
            model: legacyRows
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick
            ScrollBar.vertical: ScrollBar {
                id: legacyBar
                objectName: "dnsLegacyScrollBar"
                policy: legacyList.contentHeight > legacyList.height + 0.5 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            delegate: PlainLabel {
                required property string line
                required property int index
                objectName: "dnsLegacyLine-" + index
                // The bar lies beside the lines, never over them.
                width: legacyList.width - legacyBar.width
                text: line
                monospaced: true
                font.pixelSize: 11
                wrapMode: Text.NoWrap
                maximumLineCount: 1
                elide: Text.ElideRight
                // Held to one line by design: the end of a long line gives way.
                property bool heldToOneLine: true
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
