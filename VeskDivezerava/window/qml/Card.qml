// A console card: padded, full width, on a tinted rounded background.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: card
    default property alias content: column.data
    property real padding: 14
    property alias spacing: column.spacing
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 2 * padding
    radius: 8
    color: adapter.color("controlBackground")
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: 6
    }
}
