// A badge whose name is broken over two lines while the room after it
// stays free.
import QtQuick
import QtQuick.Layouts

Window {
    width: 420
    height: 100
    visible: true
    RowLayout {
        x: 10
        y: 10
        width: 400
        spacing: 10
        Text { text: "NEXT SESSION" }
        Text { text: "Apple Activation"; wrapMode: Text.Wrap; Layout.preferredWidth: 80; Layout.maximumWidth: 80 }
        Item { Layout.fillWidth: true }
    }
}
