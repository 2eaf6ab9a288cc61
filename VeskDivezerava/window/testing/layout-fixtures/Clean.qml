// None of the faults: texts whole, in the window's face, in view or
// scrollable to, a symbol beside its text, a name on one line in its badge,
// white on a dark chip and dark on a light one.
import QtQuick
import QtQuick.Layouts

Window {
    width: 420
    height: 300
    visible: true
    Column {
        x: 10
        y: 10
        width: 400
        spacing: 8
        Text { width: 400; text: "A sentence that wraps between its words when the line is too short for it."; wrapMode: Text.Wrap }
        Row {
            spacing: 6
            SymbolIcon {}
            Text { text: "Beside its symbol" }
        }
        SymbolLabel { text: "Centred on its line" }
        Row {
            spacing: 6
            Rectangle { width: 60; height: 18; color: "#1d6b33"; Text { anchors.centerIn: parent; text: "STRICT"; color: "white" } }
            Rectangle { width: 60; height: 18; color: "#b88005"; Text { anchors.centerIn: parent; text: "LOCAL"; color: "black" } }
        }
        RowLayout {
            width: 400
            spacing: 10
            Text { text: "NEXT SESSION" }
            Text { text: "Apple Activation"; wrapMode: Text.Wrap; Layout.maximumWidth: implicitWidth }
            Item { Layout.fillWidth: true }
        }
        // Taller than its frame, and scrollable to its end.
        Flickable {
            width: 400
            height: 40
            clip: true
            contentHeight: lines.implicitHeight
            Column {
                id: lines
                Repeater { model: 6; Text { required property int index; text: "Line " + index } }
            }
        }
    }
}
