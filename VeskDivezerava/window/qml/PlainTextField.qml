// A one-line text entry: what is typed is plain text, shown as typed.
// `edited` reports each change the operator makes. Tab reaches it; while it
// has the focus its border is the accent colour.
import QtQuick

Rectangle {
    id: field
    property alias text: input.text
    property string placeholder: ""
    signal edited(string text)
    implicitWidth: 220
    implicitHeight: input.implicitHeight + 10
    radius: 5
    color: adapter.color("controlBackground")
    border.width: input.activeFocus ? 2 : 1
    border.color: input.activeFocus ? adapter.color("accent") : adapter.color("secondary", 0.35)
    TextInput {
        id: input
        objectName: field.objectName + "Input"
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        selectByMouse: true
        activeFocusOnTab: true
        font.pixelSize: 13
        font.family: adapter.textFamily
        color: adapter.color("primary")
        onTextEdited: field.edited(text)
    }
    PlainLabel {
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        visible: input.text.length === 0
        text: field.placeholder
        color: adapter.color("secondary")
    }
}
