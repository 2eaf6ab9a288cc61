// A session's controls below the fold of a scroll area that shows no
// scroll bar: nothing tells the operator they are there.
import QtQuick
import QtQuick.Controls

Window {
    width: 300
    height: 140
    visible: true
    Flickable {
        x: 10
        y: 10
        width: 280
        height: 100
        clip: true
        contentHeight: column.implicitHeight
        Column {
            id: column
            spacing: 8
            Repeater { model: 6; Text { required property int index; text: "Review line " + index } }
            Button { objectName: "emergency"; text: "Emergency isolation" }
        }
    }
}
