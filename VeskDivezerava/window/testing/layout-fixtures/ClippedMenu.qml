// A menu too narrow for its entry's shortcut, which it clips.
import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 400
    height: 300
    visible: true
    Menu {
        id: menu
        width: 120
        Component.onCompleted: popup(10, 10)
        MenuItem {
            contentItem: Row {
                spacing: 20
                Text { text: "Save Evidence" }
                Text { text: "Shift+Ctrl+S" }
            }
        }
    }
}
