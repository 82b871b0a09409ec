// A spinning indicator of work under way: eight accent dots, brightest at the head.
import QtQuick
import QtQuick.Templates as T

T.BusyIndicator {
    id: control

    implicitWidth: 32
    implicitHeight: 32

    contentItem: Item {
        id: dots
        readonly property real dot: Math.max(3, Math.min(width, height) / 6)
        visible: control.running
        Repeater {
            model: 8
            Rectangle {
                required property int index
                readonly property real angle: index * Math.PI / 4
                width: dots.dot
                height: dots.dot
                radius: dots.dot / 2
                x: dots.width / 2 + (dots.width - dots.dot) / 2 * Math.sin(angle) - dots.dot / 2
                y: dots.height / 2 - (dots.height - dots.dot) / 2 * Math.cos(angle) - dots.dot / 2
                color: Theme.indicator
                opacity: 0.2 + 0.8 * index / 7
            }
        }
        RotationAnimator on rotation {
            running: control.running && control.visible
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }
}
