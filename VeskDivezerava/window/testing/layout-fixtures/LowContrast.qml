// A reason that blocks Start in orange on the window's grey, on a card of
// orange at a tenth of its strength: about 1.9:1, too faint to read.
import QtQuick

Window {
    width: 360
    height: 120
    visible: true
    color: "#ededed"
    Rectangle {
        x: 10
        y: 10
        width: 340
        height: 60
        color: Qt.rgba(1.0, 0.58, 0.0, 0.1)
        Text { x: 10; y: 10; text: "Internet Sharing is on"; color: "#fb9831" }
    }
}
