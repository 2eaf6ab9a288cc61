// A symbol as the console draws one: a disc with its glyph.
import QtQuick

Rectangle {
    width: 16
    height: 16
    radius: 8
    color: "black"
    Text { anchors.centerIn: parent; text: "!"; color: "white"; font.pixelSize: 11 }
}
