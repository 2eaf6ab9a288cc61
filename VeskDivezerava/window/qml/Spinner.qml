// A small indeterminate spinner: eight spokes round a centre in its tint,
// fading behind the leading one, turning while it runs.
import QtQuick

Item {
    id: spinner
    property color tint: adapter.color("blue")
    property bool running: visible
    implicitWidth: 16
    implicitHeight: 16
    Item {
        id: wheel
        anchors.fill: parent
        Repeater {
            model: 8
            Rectangle {
                required property int index
                width: Math.max(2, spinner.width / 7)
                height: spinner.height * 0.3
                radius: width / 2
                x: (spinner.width - width) / 2
                color: spinner.tint
                opacity: 0.2 + 0.8 * index / 7
                transform: Rotation { origin.x: width / 2; origin.y: spinner.height / 2; angle: index * 45 }
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 960
            loops: Animation.Infinite
            running: spinner.running
        }
    }
}
