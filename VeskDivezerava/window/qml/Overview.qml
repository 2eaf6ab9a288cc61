// The Overview tab: session header, next-session badge, connection strip,
// helper-unavailable card, readiness rows and the current status.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: overview
    property var view: ({})
    property var isolationNotice: null
    readonly property var header: view.header || ({})
    readonly property var badge: view.selectedProfileBadge || ({})
    readonly property var strip: view.connectionStrip || ({})
    readonly property var card: view.helperUnavailableCard
    readonly property var rows: view.readinessRows || ({})
    readonly property var status: view.statusColumn || ({})
    spacing: 12

    // Session header.
    Rectangle {
        objectName: "sessionHeader"
        Layout.fillWidth: true
        radius: 10
        color: overview.header.tint ? adapter.color(overview.header.tint.color, overview.header.tint.opacity) : "transparent"
        implicitHeight: headerColumn.implicitHeight + 2 * (overview.header.padding || 0)
        ColumnLayout {
            id: headerColumn
            anchors.fill: parent
            anchors.margins: overview.header.padding || 0
            spacing: 6
            PlainLabel {
                objectName: "sessionHeaderTitle"
                text: overview.header.title || ""
                font.pixelSize: 20
                font.weight: Font.DemiBold
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                Rectangle {
                    objectName: "sessionBadge"
                    visible: !!overview.header.badge
                    radius: 5
                    color: overview.header.badge ? adapter.color(overview.header.badge.color, 0.2) : "transparent"
                    implicitWidth: badgeLabel.implicitWidth + 16
                    implicitHeight: badgeLabel.implicitHeight + 8
                    SymbolLabel {
                        id: badgeLabel
                        anchors.centerIn: parent
                        label: overview.header.badge ? { text: overview.header.badge.title, symbol: overview.header.badge.symbol, color: overview.header.badge.color } : null
                        bold: true
                        pixelSize: 11
                    }
                }
                Spinner {
                    objectName: "startSpinner"
                    visible: !!overview.header.spinner
                    tint: adapter.ink(overview.header.badge ? overview.header.badge.color : "blue")
                    Layout.alignment: Qt.AlignVCenter
                    Accessible.role: Accessible.Animation
                    Accessible.name: overview.header.spinnerLabel || ""
                }
                PlainLabel {
                    objectName: "sessionHeaderDetail"
                    text: overview.header.detail || ""
                    color: adapter.color("secondary")
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
        }
    }

    // The last emergency isolation, until the next session is asked for.
    EmergencyIsolationNotice { objectName: "emergencyIsolationNotice"; textName: "emergencyIsolationNoticeText"; notice: overview.isolationNotice }

    // Next-session badge.
    Rectangle {
        objectName: "selectedProfileBadge"
        Layout.fillWidth: true
        radius: 9
        color: adapter.color(overview.badge.modeColor || "green", 0.12)
        border.width: 1
        border.color: adapter.color(overview.badge.modeColor || "green", 0.38)
        implicitHeight: badgeRow.implicitHeight + 18
        Accessible.name: overview.badge.accessibilityLabel || ""
        RowLayout {
            id: badgeRow
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 10
            // The label, the name and the chip side by side, then the free
            // room: the name takes the width of its one line before the
            // spacer takes any, and wraps only in a window too narrow for it,
            // the chip always in view beside it.
            SymbolLabel { label: overview.badge.nextSession; bold: true; pixelSize: 11; Layout.fillWidth: false; Layout.minimumWidth: implicitWidth }
            PlainLabel {
                objectName: "nextProfileName"
                readonly property real lineWidth: Math.ceil(nameMetrics.advanceWidth(text)) + 1
                text: overview.badge.displayName || ""
                font.bold: true
                font.pixelSize: 12
                Layout.fillWidth: true
                Layout.preferredWidth: lineWidth
                Layout.maximumWidth: lineWidth
                FontMetrics { id: nameMetrics; font.bold: true; font.pixelSize: 12 }
            }
            Rectangle {
                objectName: "nextProfileModeChip"
                Layout.minimumWidth: implicitWidth
                radius: 4
                color: adapter.color(overview.badge.modeColor || "green", 0.88)
                implicitWidth: chip.implicitWidth + 14
                implicitHeight: chip.implicitHeight + 6
                PlainLabel {
                    id: chip
                    anchors.centerIn: parent
                    text: overview.badge.modeLabel || ""
                    font.bold: true
                    font.pixelSize: 11
                    wrapMode: Text.NoWrap
                    color: adapter.color(overview.badge.chipTextColor || "white")
                }
            }
            Item { Layout.fillWidth: true }
        }
    }

    // Connection strip.
    Rectangle {
        objectName: "connectionStrip"
        Layout.fillWidth: true
        radius: 8
        color: overview.strip.fill ? adapter.color(overview.strip.fill.color, overview.strip.fill.opacity) : "transparent"
        border.width: 1
        border.color: overview.strip.outline ? adapter.color(overview.strip.outline.color, overview.strip.outline.opacity) : "transparent"
        implicitHeight: stripColumn.implicitHeight + 28
        ColumnLayout {
            id: stripColumn
            anchors.fill: parent
            anchors.margins: 14
            spacing: 10
            Rectangle {
                visible: !!overview.strip.activeBadge
                radius: height / 2
                color: overview.strip.activeBadge ? adapter.color(overview.strip.activeBadge.color, 0.16) : "transparent"
                implicitWidth: activeLabel.implicitWidth + 16
                implicitHeight: activeLabel.implicitHeight + 8
                SymbolLabel { id: activeLabel; anchors.centerIn: parent; label: overview.strip.activeBadge || null; bold: true; pixelSize: 11 }
            }
            GridLayout {
                id: nodeGrid
                // A node's fair share of the row once the strip's padding,
                // the arrows and the spacing are taken: no node asks for more
                // than it as its least, so the five always fit, a long value
                // wrapping further instead. (Of the page's width, which the
                // nodes do not change.)
                readonly property real nodeShare: (overview.width - 28 - 4 * 14 - 8 * columnSpacing) / 5
                Layout.fillWidth: true
                columns: overview.strip.compact ? 2 : 9
                rowSpacing: 12
                columnSpacing: 12
                Repeater {
                    model: {
                        var nodes = overview.strip.nodes || []
                        if (overview.strip.compact) return nodes
                        var items = []
                        for (var i = 0; i < nodes.length; ++i) {
                            if (i > 0) items.push({ arrow: overview.strip.arrowSymbol })
                            items.push(nodes[i])
                        }
                        return items
                    }
                    delegate: ColumnLayout {
                        id: node
                        required property var modelData
                        required property int index
                        readonly property bool isArrow: !!modelData.arrow
                        // In the compact grid the last node alone on its row (Upstream) takes the whole row.
                        Layout.columnSpan: overview.strip.compact && index === (overview.strip.nodes || []).length - 1
                                           && index % 2 === 0 ? 2 : 1
                        readonly property string value: isArrow ? "" : (modelData.value || "")
                        objectName: isArrow ? "" : "connectionNode-" + modelData.title
                        Layout.fillWidth: !isArrow
                        Layout.alignment: Qt.AlignTop
                        // In a row the nodes share its width by need: each asks
                        // for its value on one line and gives way down to two
                        // (or further, past its fair share), an empty one only
                        // to its title; in the compact grid the two columns
                        // share it evenly.
                        Layout.preferredWidth: isArrow ? implicitWidth
                                               : overview.strip.compact ? 0
                                               : Math.max(nodeTitle.implicitWidth, Math.ceil(nodeMetrics.advanceWidth(value)) + 1)
                        Layout.minimumWidth: isArrow ? implicitWidth
                                             : overview.strip.compact ? nodeTitle.implicitWidth
                                             : Math.max(nodeTitle.implicitWidth,
                                                        Math.min(nodeGrid.nodeShare, overview.twoLineWidth(value, nodeMetrics)))
                        spacing: 3
                        SymbolIcon { visible: node.isArrow; name: node.modelData.arrow || ""; tint: adapter.color("secondary") }
                        SymbolLabel {
                            id: nodeTitle
                            visible: !node.isArrow
                            label: node.isArrow ? null : { text: node.modelData.title, symbol: node.modelData.symbol, color: "secondary" }
                            pixelSize: 11
                            bold: true
                            wrapMode: Text.NoWrap
                        }
                        // Its value wraps in the room the node gets; the room it
                        // asks for comes from the font, so the grid settles in one pass.
                        PlainLabel {
                            objectName: node.isArrow ? "" : "connectionValue-" + node.modelData.title
                            visible: !node.isArrow && node.value !== ""
                            text: node.value
                            font.weight: Font.Medium
                            Layout.fillWidth: true
                            Layout.preferredWidth: 0
                        }
                    }
                }
            }
        }
    }

    // Helper-unavailable card.
    Rectangle {
        objectName: "helperUnavailableCard"
        visible: !!overview.card
        Layout.fillWidth: true
        radius: 8
        color: adapter.color("orange", 0.10)
        implicitHeight: visible ? cardColumn.implicitHeight + 28 : 0
        ColumnLayout {
            id: cardColumn
            anchors.fill: parent
            anchors.margins: 14
            spacing: 10
            SymbolLabel { label: overview.card ? overview.card.title : null; bold: true; pixelSize: 15; Layout.fillWidth: true }
            PlainLabel { text: overview.card ? overview.card.body : ""; color: adapter.color("secondary"); Layout.fillWidth: true }
            RowLayout {
                spacing: 10
                PlainButton {
                    objectName: "installHelperButton"
                    text: overview.card ? overview.card.button.title : ""
                    enabled: overview.card ? overview.card.button.enabled : false
                    ToolTip.visible: hovered
                    ToolTip.text: overview.card ? overview.card.button.help : ""
                    onClicked: adapter.perform(overview.card.button.intent, overview.card.button.argument)
                }
                PlainLabel {
                    text: overview.card ? overview.card.message : ""
                    color: adapter.color(overview.card ? overview.card.messageColor : "secondary")
                    Layout.fillWidth: true
                }
            }
        }
    }

    // Readiness rows. A card's detail takes at most two lines: the row shares
    // its width out by what each detail needs, one line where it can, never
    // less than its two lines; where its cards cannot all keep to two lines
    // side by side (a narrow window, long details) the last takes a line of its own.
    FontMetrics { id: detailMetrics; font.pixelSize: 12 }
    FontMetrics { id: titleMetrics; font.pixelSize: 13 }
    FontMetrics { id: nodeMetrics; font.pixelSize: 13; font.weight: Font.Medium }
    function readinessTitleWidth(title) { return 14 + 6 + Math.ceil(titleMetrics.advanceWidth(title)) }
    // The narrowest width that holds `text` in two lines broken between words
    // (in the readiness details' type unless `metrics` names another).
    function twoLineWidth(text, metrics) {
        const measure = metrics || detailMetrics
        const words = text.split(" ")
        let least = measure.advanceWidth(text)
        for (let i = 1; i < words.length; ++i)
            least = Math.min(least, Math.max(measure.advanceWidth(words.slice(0, i).join(" ")),
                                             measure.advanceWidth(words.slice(i).join(" "))))
        return Math.ceil(least) + 1
    }
    function readinessLeastWidth(card) { return 28 + Math.max(readinessTitleWidth(card.title), twoLineWidth(card.detail)) }
    Repeater {
        model: [overview.rows.firstRow || [], overview.rows.secondRow || []]
        delegate: GridLayout {
            id: readinessRow
            required property var modelData
            readonly property real leastWidth: {
                let sum = 12 * Math.max(0, modelData.length - 1)
                for (const card of modelData) sum += overview.readinessLeastWidth(card)
                return sum
            }
            Layout.fillWidth: true
            columnSpacing: 12
            rowSpacing: 12
            columns: leastWidth <= overview.width ? modelData.length : Math.max(1, modelData.length - 1)
            Repeater {
                model: readinessRow.modelData
                delegate: Card {
                    id: readinessCard
                    required property var modelData
                    required property int index
                    objectName: "readiness-" + modelData.title
                    radius: 6
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    Layout.columnSpan: index === readinessRow.modelData.length - 1
                                       ? readinessRow.columns - index % readinessRow.columns : 1
                    Layout.preferredWidth: 2 * padding + Math.max(overview.readinessTitleWidth(modelData.title),
                                                                  Math.ceil(detailMetrics.advanceWidth(modelData.detail)))
                    Layout.minimumWidth: overview.readinessLeastWidth(modelData)
                    SymbolLabel {
                        label: ({ text: readinessCard.modelData.title, symbol: readinessCard.modelData.symbol, color: "primary" })
                        wrapMode: Text.NoWrap
                        Layout.fillWidth: true
                    }
                    PlainLabel {
                        objectName: "readinessDetail-" + readinessCard.modelData.title
                        text: readinessCard.modelData.detail
                        color: adapter.color("secondary")
                        font.pixelSize: 12
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }
    SymbolLabel {
        objectName: "installationNote"
        visible: !!overview.rows.installationNote
        label: overview.rows.installationNote || null
        Layout.fillWidth: true
    }

    // Current status.
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10
        PlainLabel { text: overview.status.title || ""; font.bold: true; font.pixelSize: 15 }
        PlainLabel { objectName: "overviewStatusText"; text: overview.status.text || ""; color: adapter.color("secondary"); Layout.fillWidth: true }
        Repeater {
            model: overview.status.blockingReasons || []
            delegate: SymbolLabel { required property var modelData; label: modelData; Layout.fillWidth: true }
        }
    }
    Item { Layout.fillHeight: true }
}
