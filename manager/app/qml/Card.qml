// A rounded card behind a page row: fill and stroke in white at the given opacities.
import QtQuick

Rectangle {
    property real fillOpacity: 0.04
    property real strokeOpacity: 0.08
    radius: 10
    color: Theme.white(fillOpacity)
    border.width: strokeOpacity > 0 ? 1 : 0
    border.color: Theme.white(strokeOpacity)
}
