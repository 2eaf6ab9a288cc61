// What the window says of the last emergency isolation, on both tabs, until
// the next session's start is asked for: that it was asked for, for which
// session, the helper's answer and that session's record.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: card
    property var notice: null
    property string textName: ""
    visible: !!notice
    Layout.fillWidth: true
    radius: 8
    color: card.notice ? adapter.color(card.notice.tint.color, card.notice.tint.opacity) : "transparent"
    implicitHeight: visible ? noticeColumn.implicitHeight + 28 : 0
    Accessible.role: Accessible.AlertMessage
    Accessible.name: card.notice ? card.notice.text : ""
    ColumnLayout {
        id: noticeColumn
        anchors.fill: parent
        anchors.margins: 14
        spacing: 6
        SymbolLabel { label: card.notice ? card.notice.heading : null; bold: true; pixelSize: 15; Layout.fillWidth: true }
        PlainLabel { objectName: card.textName; text: card.notice ? card.notice.text : ""; Layout.fillWidth: true }
    }
}
