// Content scrolled under a bar drawn after it: a page that does not clip
// runs under the tab bar above it.
import QtQuick

Window {
    width: 300
    height: 200
    visible: true
    Flickable {
        y: 30
        width: 300
        height: 170
        contentHeight: 400
        contentY: 20
        Text { y: 5; text: "Local Network (RFC 1918)" }
    }
    Rectangle { width: 300; height: 30; color: "#dddddd" }
}
