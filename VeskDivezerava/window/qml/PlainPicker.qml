// A drop-down picker over choices {key, label}; shows labels as plain text and
// reports the picked key.
import QtQuick
import QtQuick.Controls

ComboBox {
    id: control
    property var choices: []
    property string selectedKey: ""
    signal picked(string key)
    model: choices
    textRole: "label"
    valueRole: "key"
    currentIndex: {
        for (var i = 0; i < choices.length; ++i)
            if (choices[i].key === selectedKey) return i
        return -1
    }
    onActivated: (index) => picked(choices[index].key)
    // Return opens it as the space bar does; once open, Return picks. The
    // box closes its list as Return is let go: the release of the press that
    // opened it is the picker's own.
    property bool openedOnReturn: false
    Keys.onReturnPressed: (event) => openOnReturn(event)
    Keys.onEnterPressed: (event) => openOnReturn(event)
    Keys.onReleased: (event) => {
        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && openedOnReturn) {
            openedOnReturn = false
            event.accepted = true
        }
    }
    function openOnReturn(event) {
        if (popup.visible || event.isAutoRepeat) {
            event.accepted = !popup.visible
            return
        }
        popup.open()
        openedOnReturn = true
    }
    // A choice longer than the picker is wide takes a second line, never cut.
    contentItem: PlainLabel {
        leftPadding: 8
        topPadding: 3
        bottomPadding: 3
        text: control.currentIndex >= 0 ? control.choices[control.currentIndex].label : ""
        verticalAlignment: Text.AlignVCenter
        color: adapter.color("primary", control.enabled ? 1.0 : 0.4)
    }
    delegate: ItemDelegate {
        id: row
        required property var modelData
        required property int index
        width: control.width
        contentItem: PlainLabel { text: row.modelData.label; wrapMode: Text.NoWrap }
    }
}
