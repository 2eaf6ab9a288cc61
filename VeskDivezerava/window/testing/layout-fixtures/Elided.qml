// A text elided at its frame's end.
import QtQuick

Window {
    width: 300
    height: 100
    visible: true
    Text { objectName: "elided"; x: 10; y: 10; width: 80; text: "A long name that does not fit"; elide: Text.ElideRight }
}
