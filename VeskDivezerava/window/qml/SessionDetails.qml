// The Session details tab: header, recovery card, profile effect card,
// device passport, status column and the live diagnostics group, top to
// bottom; a panel without its data is left out.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: details
    property var view: ({})
    property var statusColumn: ({})
    property var isolationNotice: null
    readonly property var header: view.header || ({})
    readonly property var recovery: view.recoveryCard || null
    readonly property var effect: view.profileEffectCard || null
    readonly property var passport: view.devicePassport || null
    readonly property var diagnostics: view.liveDiagnostics || ({})
    spacing: 12

    // Header.
    Card {
        objectName: "detailsHeader"
        SymbolLabel { objectName: "detailsHeaderTitle"; label: details.header.title || null; pixelSize: 17; bold: true }
        PlainLabel {
            objectName: "detailsHeaderDetail"
            text: details.header.detail || ""
            color: adapter.color("secondary")
            Layout.fillWidth: true
        }
        StatusLine {
            objectName: "detailsSessionID"
            visible: !!details.header.sessionIDDetail
            status: details.header.sessionIDDetail || null
        }
    }

    // The last emergency isolation, until the next session is asked for.
    EmergencyIsolationNotice { objectName: "detailsEmergencyIsolationNotice"; textName: "detailsEmergencyIsolationNoticeText"; notice: details.isolationNotice }

    // Recovery card.
    Card {
        objectName: "recoveryCard"
        visible: !!details.recovery
        color: adapter.color("orange", 0.10)
        SymbolLabel { label: details.recovery ? details.recovery.title : null; bold: true; colorRole: "orange" }
        PlainLabel {
            objectName: "recoveryMessage"
            text: details.recovery ? details.recovery.message : ""
            color: adapter.color(details.recovery ? details.recovery.messageColor : "secondary")
            Layout.fillWidth: true
        }
        PlainLabel {
            objectName: "recoveryInstruction"
            text: details.recovery ? details.recovery.instruction : ""
            color: adapter.ink(details.recovery ? details.recovery.instructionColor : "orange")
            font.pixelSize: 12
            Layout.fillWidth: true
        }
        SymbolLabel {
            objectName: "recoveryResult"
            visible: !!(details.recovery && details.recovery.result)
            label: details.recovery && details.recovery.result ? details.recovery.result : null
        }
        RowLayout {
            spacing: 8
            PlainButton {
                objectName: "verifyRecoveryButton"
                text: details.recovery ? details.recovery.verify.title : ""
                enabled: !!(details.recovery && details.recovery.verify.enabled)
                role: details.recovery ? details.recovery.verify.textColor : "primary"
                onClicked: adapter.perform(details.recovery.verify.intent, details.recovery.verify.argument)
            }
            PlainButton {
                objectName: "recoverControlledPathButton"
                text: details.recovery ? details.recovery.recover.title : ""
                enabled: !!(details.recovery && details.recovery.recover.enabled)
                role: details.recovery ? details.recovery.recover.textColor : "primary"
                onClicked: adapter.perform(details.recovery.recover.intent, details.recovery.recover.argument)
            }
        }
    }

    // Profile effect card.
    Card {
        objectName: "profileEffectCard"
        visible: !!details.effect
        color: details.effect ? adapter.color(details.effect.modeColor, details.effect.tintOpacity) : "transparent"
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            PlainLabel {
                objectName: "effectDisplayName"
                text: details.effect ? details.effect.displayName : ""
                font.bold: true
                font.pixelSize: 15
                Layout.fillWidth: true
            }
            Rectangle {
                radius: 5
                color: details.effect ? adapter.color(details.effect.modeColor) : "transparent"
                implicitWidth: chipLabel.implicitWidth + 14
                implicitHeight: chipLabel.implicitHeight + 6
                PlainLabel {
                    id: chipLabel
                    objectName: "effectModeChip"
                    anchors.centerIn: parent
                    text: details.effect ? details.effect.modeLabel : ""
                    wrapMode: Text.NoWrap
                    font.pixelSize: 11
                    font.bold: true
                    color: adapter.color(details.effect ? details.effect.modeChipTextColor : "white")
                }
            }
        }
        PlainLabel { text: details.effect ? details.effect.caption : ""; color: adapter.color("secondary"); Layout.fillWidth: true }
        PlainLabel { objectName: "effectDescription"; text: details.effect ? details.effect.description : ""; Layout.fillWidth: true }
        StatusLine { objectName: "effectPublisher"; status: details.effect ? details.effect.publisher : null }
        StatusLine {
            objectName: "effectVersion"
            visible: !!(details.effect && details.effect.profileVersion)
            status: details.effect && details.effect.profileVersion ? details.effect.profileVersion : null
        }
    }

    // Device passport.
    Card {
        objectName: "devicePassport"
        visible: !!details.passport
        SymbolLabel { label: details.passport ? details.passport.heading : null; bold: true }
        GridLayout {
            columns: 2
            columnSpacing: 18
            rowSpacing: 8
            Layout.fillWidth: true
            Repeater {
                model: details.passport ? details.passport.fields : []
                delegate: ColumnLayout {
                    required property var modelData
                    required property int index
                    objectName: "passportField-" + index
                    spacing: 2
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    PlainLabel { text: parent.modelData.title; color: adapter.color("secondary"); font.pixelSize: 11 }
                    // In callout type, at most two lines: a sentence breaks
                    // between its words, an identifier longer than the line anywhere.
                    PlainLabel {
                        objectName: "passportValue-" + parent.index
                        text: parent.modelData.value
                        font.pixelSize: 13
                        Layout.fillWidth: true
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
            }
        }
        PlainLabel {
            text: details.passport ? details.passport.footnote : ""
            color: adapter.color("secondary")
            font.pixelSize: 11
            Layout.fillWidth: true
        }
    }

    // Status column.
    Card {
        objectName: "detailsStatusColumn"
        PlainLabel { text: details.statusColumn.title || ""; font.bold: true; font.pixelSize: 15 }
        PlainLabel { text: details.statusColumn.text || ""; color: adapter.color("secondary"); Layout.fillWidth: true }
        StatusLine { objectName: "detailsPhoneAddress"; visible: !!details.statusColumn.phoneAddress; status: details.statusColumn.phoneAddress || null }
        StatusLine { objectName: "sessionCapture"; visible: !!details.statusColumn.capture; status: details.statusColumn.capture || null }
        SymbolLabel { visible: !!details.statusColumn.captureFailure; label: details.statusColumn.captureFailure || null }
    }

    // Live diagnostics: a disclosure whose state the console keeps.
    Card {
        objectName: "liveDiagnostics"
        // A button: a click, the space bar or Return opens and closes it.
        AbstractButton {
            id: disclosure
            objectName: "diagnosticsDisclosure"
            readonly property bool expanded: !!details.diagnostics.expanded
            Layout.fillWidth: true
            focusPolicy: Qt.StrongFocus
            padding: 3
            Accessible.name: details.diagnostics.title ? details.diagnostics.title.text : ""
            onClicked: adapter.perform("setDiagnosticsExpanded", expanded ? "false" : "true")
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            background: FocusFrame { control: disclosure }
            contentItem: RowLayout {
                spacing: 6
                PlainLabel {
                    text: disclosure.expanded ? "\u25BE" : "\u25B8"
                    wrapMode: Text.NoWrap
                    font.pixelSize: 15
                    color: adapter.color("secondary")
                    Layout.alignment: Qt.AlignTop
                }
                SymbolLabel {
                    label: details.diagnostics.title || null
                    bold: true
                    pixelSize: 15
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                }
            }
        }
        PlainLabel {
            text: details.diagnostics.caption || ""
            color: adapter.color("secondary")
            font.pixelSize: 11
            Layout.fillWidth: true
        }
        DNSActivityPanel {
            objectName: "dnsActivityPanel"
            visible: !!details.diagnostics.expanded
            view: details.diagnostics.evidenceColumn || ({})
            Layout.fillWidth: true
        }
    }
}
