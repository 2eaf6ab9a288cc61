// A symbol followed by its text, the symbol centred on the text's first line
// however many lines the text takes (both keep to the top of the row, so a
// taller row never moves the symbol away from its text); without a symbol,
// the text alone.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: row
    property var label: ({ text: "", symbol: "", color: "primary" })
    property alias text: title.text
    property real pixelSize: 13
    property bool bold: false
    property string colorRole: label && label.color ? label.color : "primary"
    property real opacityOfText: 1.0
    property alias wrapMode: title.wrapMode
    property alias textAlignment: title.horizontalAlignment
    // A label without a symbol keeps the symbol's item, shown as nothing and
    // taking no room: a layout that met the label hidden (a panel shown
    // later) may not see a symbol that turns visible meanwhile.
    readonly property bool hasSymbol: icon.name !== ""
    spacing: hasSymbol ? 6 : 0
    FontMetrics { id: lineMetrics; font: title.font }
    SymbolIcon {
        id: icon
        opacity: row.hasSymbol ? 1 : 0
        name: row.label && row.label.symbol ? row.label.symbol : ""
        tint: adapter.ink(row.colorRole, row.opacityOfText)
        size: row.pixelSize + 1
        Layout.preferredWidth: row.hasSymbol ? size : 0
        Layout.preferredHeight: row.hasSymbol ? size : 0
        Layout.alignment: Qt.AlignTop | Qt.AlignLeft
        Layout.topMargin: Math.max(0, (lineMetrics.height - size) / 2)
    }
    PlainLabel {
        id: title
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop | Qt.AlignLeft
        Layout.topMargin: row.hasSymbol ? Math.max(0, (icon.size - lineMetrics.height) / 2) : 0
        text: row.label ? row.label.text : ""
        color: adapter.ink(row.colorRole, row.opacityOfText)
        font.pixelSize: row.pixelSize
        font.bold: row.bold
    }
}
