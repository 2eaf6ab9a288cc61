// A symbol followed by its text.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: row
    property var label: ({ text: "", symbol: "", color: "primary" })
    property alias text: title.text
    property real pixelSize: 13
    property bool bold: false
    property string colorRole: label && label.color ? label.color : "primary"
    spacing: 6
    SymbolIcon { name: row.label ? row.label.symbol : ""; tint: adapter.color(row.colorRole); size: row.pixelSize + 1 }
    PlainLabel {
        id: title
        Layout.fillWidth: true
        text: row.label ? row.label.text : ""
        color: adapter.color(row.colorRole)
        font.pixelSize: row.pixelSize
        font.bold: row.bold
    }
}
