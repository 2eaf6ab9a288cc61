// A table row whose decision breaks over lines in its fixed cell: the row
// grows to several lines' height.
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
        Text { width: 110; wrapMode: Text.Wrap; text: "Blocked by profile (REFUSED)" }
        Text { width: 120; text: "host.example" }
    }
}
