// A small text in a tinted capsule: format badges, counts and status badges.
import QtQuick

Rectangle {
    id: badge

    property alias text: label.text
    property string symbol
    property real fontSize: 10.5
    property int fontWeight: Font.Bold
    property bool monospaced: false
    property color foreground: Theme.primary
    property color fill: Theme.white(0.06)
    property color stroke: "transparent"
    property real strokeWidth: 0
    property real hPadding: 8
    property real vPadding: 3
    property real spacing: 4

    implicitWidth: content.implicitWidth + 2 * hPadding
    implicitHeight: content.implicitHeight + 2 * vPadding
    radius: height / 2
    color: fill
    border.color: stroke
    border.width: strokeWidth

    Row {
        id: content
        anchors.centerIn: parent
        spacing: badge.symbol !== "" ? badge.spacing : 0
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: badge.symbol !== ""
            name: badge.symbol
            size: badge.fontSize
            color: badge.foreground
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            font.pointSize: Theme.pt(badge.fontSize)
            font.weight: badge.fontWeight
            font.family: badge.monospaced ? Theme.monospace : Qt.application.font.family
            color: badge.foreground
        }
    }
}
