// A list of rows wider than the area that scrolls it sideways: its own
// scroll bar lies beside its last column, out of view.
import QtQuick
import QtQuick.Controls

Window {
    width: 240
    height: 140
    visible: true
    Flickable {
        x: 10
        y: 10
        width: 200
        height: 100
        clip: true
        contentWidth: rows.width
        flickableDirection: Flickable.HorizontalFlick
        ListView {
            id: rows
            width: 400
            height: 100
            clip: true
            model: 20
            delegate: Text { required property int index; text: "Row " + index }
            ScrollBar.vertical: ScrollBar { objectName: "rowsBar"; policy: ScrollBar.AlwaysOn }
        }
    }
}
