// The mark of a control that has the keyboard's focus: a ring in the accent
// colour around it, drawn only while the focus came from the keyboard.
import QtQuick

Rectangle {
    property Item control: null
    color: "transparent"
    radius: 4
    border.width: control && control.visualFocus ? 2 : 0
    border.color: adapter.color("accent")
}
