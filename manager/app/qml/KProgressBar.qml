// A linear progress bar: the done part in the accent colour on a dim track; while the
// amount is unknown an accent segment runs along the track.
import QtQuick
import QtQuick.Templates as T

T.ProgressBar {
    id: control

    implicitWidth: 200
    implicitHeight: 6

    background: Rectangle {
        implicitHeight: 6
        radius: height / 2
        color: Theme.indicatorTrack
    }

    contentItem: Item {
        clip: true
        Rectangle {
            objectName: "progressFill"
            visible: !control.indeterminate
            width: control.visualPosition * parent.width
            height: parent.height
            radius: height / 2
            color: Theme.indicator
        }
        Rectangle {
            id: runner
            visible: control.indeterminate
            width: parent.width * 0.3
            height: parent.height
            radius: height / 2
            color: Theme.indicator
            XAnimator on x {
                running: control.indeterminate && control.visible
                from: -runner.width
                to: control.availableWidth
                duration: 1200
                loops: Animation.Infinite
            }
        }
    }
}
