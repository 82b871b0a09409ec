// The keyboard-focus ring drawn around a control (or a row) while it has the focus that
// Tab or the arrow keys gave it.
import QtQuick

Rectangle {
    objectName: "focusRing"
    property real margin: 2
    anchors.fill: parent
    anchors.margins: -margin
    radius: 6
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
}
