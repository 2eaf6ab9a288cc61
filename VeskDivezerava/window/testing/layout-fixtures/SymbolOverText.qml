// A symbol drawn over another item's text.
import QtQuick

Window {
    width: 300
    height: 100
    visible: true
    Text { x: 10; y: 10; text: "Step five: start the session" }
    SymbolIcon { x: 30; y: 10 }
}
