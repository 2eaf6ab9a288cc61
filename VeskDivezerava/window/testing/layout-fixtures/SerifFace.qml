// A text in a serif face, not the window's.
import QtQuick

Window {
    width: 300
    height: 100
    visible: true
    Text { x: 10; y: 10; text: "Pending"; font.family: "DejaVu Serif" }
}
