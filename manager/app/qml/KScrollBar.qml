// A scroll bar whose handle stands out from the content and never gets shorter than a
// comfortable length, however long the list.
import QtQuick
import QtQuick.Templates as T

T.ScrollBar {
    id: control

    readonly property real minimumHandle: 36

    implicitWidth: orientation === Qt.Vertical ? 12 : 100
    implicitHeight: orientation === Qt.Vertical ? 100 : 12
    padding: 2
    visible: policy !== T.ScrollBar.AlwaysOff && size < 1
    minimumSize: Math.min(1, minimumHandle / Math.max(1, orientation === Qt.Vertical ? height : width))

    contentItem: Rectangle {
        objectName: "scrollHandle"
        implicitWidth: 8
        implicitHeight: 8
        radius: 4
        color: control.pressed || control.hovered ? Theme.scrollHandleActive : Theme.scrollHandle
        opacity: control.policy === T.ScrollBar.AlwaysOn || control.active ? 1 : 0.6
    }
}
