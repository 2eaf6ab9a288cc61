// A table row whose last cell shows a number wider than its fixed frame:
// it runs past the cell's edge.
import QtQuick

Window {
    width: 400
    height: 100
    visible: true
    Row {
        x: 10
        y: 10
        spacing: 10
        Text { width: 80; text: "12:00:00.000" }
        Text { width: 120; text: "host.example" }
        Text { width: 44; text: "2147483647" }
    }
}
