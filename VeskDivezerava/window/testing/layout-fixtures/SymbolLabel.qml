// A symbol before its text, as the console's labels draw one: the symbol's
// top `rise` pixels above where it would sit centred on the text's line.
import QtQuick
import QtQuick.Layouts

RowLayout {
    property alias text: title.text
    property real rise: 0
    spacing: 6
    FontMetrics { id: line; font: title.font }
    SymbolIcon {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: Math.max(0, (line.height - 16) / 2 + 3 - rise)
    }
    Text {
        id: title
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 3
        font.pixelSize: 15
    }
}
