// The console's own drawing of a symbol name: a tinted disc or ring with a
// glyph. Unknown names draw a plain ring.
import QtQuick

Rectangle {
    id: icon
    property string name: ""
    property color tint: adapter.color("primary")
    property real size: 14
    readonly property var glyphs: ({
        "checkmark.circle.fill": ["fill", "\u2713"], "circle": ["ring", ""], "lock.shield": ["ring", "\u25A3"],
        "exclamationmark.triangle": ["ring", "!"], "exclamationmark.triangle.fill": ["fill", "!"],
        "hourglass.circle.fill": ["fill", "\u231B"], "arrow.left.arrow.right.circle.fill": ["fill", "\u21C4"],
        "arrow.left.arrow.right": ["none", "\u21C4"], "slider.horizontal.3": ["none", "\u2261"],
        "ipad.and.iphone": ["ring", "\u25AF"], "cable.connector": ["ring", "\u2301"], "network": ["ring", "\u25CE"],
        "clock": ["ring", "\u25F7"], "desktopcomputer": ["ring", "\u25AD"], "shield": ["ring", "\u25C8"],
        "point.3.connected.trianglepath.dotted": ["ring", "\u2234"], "tablecells": ["ring", "\u25A6"],
        "lock.trianglebadge.exclamationmark": ["ring", "!"], "lock.trianglebadge.exclamationmark.fill": ["fill", "!"],
        "rectangle.3.group": ["none", "\u25A4"], "doc.text.magnifyingglass": ["none", "\u2315"],
        "xmark": ["none", "\u2715"], "arrow.down.circle.fill": ["fill", "\u2193"],
        "shield.lefthalf.filled.badge.checkmark": ["fill", "\u2713"], "iphone.slash": ["ring", "\u2298"],
        "play.circle": ["ring", "\u25B6"], "checklist": ["ring", "\u2630"], "checklist.checked": ["fill", "\u2713"],
        "stop.circle": ["ring", "\u25A0"], "archivebox": ["ring", "\u25A4"],
        "doc.text": ["ring", "\u2261"], "dot.radiowaves.left.and.right": ["ring", "\u2022"], "clock.arrow.circlepath": ["ring", "\u21BA"], "exclamationmark.shield.fill": ["fill", "!"], "iphone.and.arrow.forward": ["ring", "\u25AF"], "waveform.path.ecg": ["none", "\u223F"],
        "doc.on.doc": ["none", "\u2750"], "checkmark": ["none", "\u2713"]
    })
    readonly property var shape: glyphs[name] !== undefined ? glyphs[name] : ["ring", ""]
    // Its size is its own, whatever lays it out: a layout that met it hidden
    // (a panel shown later) still gives it its room beside its text.
    implicitWidth: size
    implicitHeight: size
    width: implicitWidth
    height: implicitHeight
    radius: size / 2
    color: shape[0] === "fill" ? tint : "transparent"
    border.width: shape[0] === "ring" ? 1.5 : 0
    border.color: tint
    PlainLabel {
        anchors.centerIn: parent
        text: icon.shape[1]
        wrapMode: Text.NoWrap
        font.pixelSize: icon.size * 0.7
        font.bold: true
        color: icon.shape[0] === "fill" ? "white" : icon.tint
    }
}
