// A table's last column lies wholly outside a frame that clips it and
// cannot scroll to it.
import QtQuick

Window {
    width: 300
    height: 100
    visible: true
    Item {
        x: 10
        y: 10
        width: 200
        height: 40
        clip: true
        Row {
            spacing: 10
            Text { width: 120; text: "Requested name" }
            Text { width: 120; text: "Policy" }
            Text { objectName: "hidden"; width: 120; text: "DNS mode" }
        }
    }
}
