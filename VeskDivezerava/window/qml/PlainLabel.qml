// Every text the console shows goes through this label: plain text only, so
// device names, profile IDs and DNS names are shown as they are, in the
// window's one face or, where a value is monospaced, its monospaced one.
import QtQuick

Text {
    id: label
    property bool monospaced: false
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    color: adapter.color("primary")
    font.pixelSize: 13
    // Without it the text keeps the application's face.
    Binding on font.family { when: label.monospaced; value: adapter.monospacedFamily }
}
