// Every text the console shows goes through this label: plain text only, so
// device names, profile IDs and DNS names are shown as they are.
import QtQuick

Text {
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    color: adapter.color("primary")
    font.pixelSize: 13
}
