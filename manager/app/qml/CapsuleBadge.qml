// A small text in a tinted capsule: format badges, counts and status badges. Made narrower
// than its implicit width, its text elides.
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

    implicitWidth: label.implicitWidth + (symbolItem.visible ? symbolItem.implicitWidth + spacing : 0)
                   + 2 * hPadding
    implicitHeight: Math.max(label.implicitHeight, symbolItem.visible ? symbolItem.implicitHeight : 0)
                    + 2 * vPadding
    radius: height / 2
    color: fill
    border.color: stroke
    border.width: strokeWidth

    Row {
        id: content
        anchors.centerIn: parent
        spacing: badge.symbol !== "" ? badge.spacing : 0
        Symbol {
            id: symbolItem
            anchors.verticalCenter: parent.verticalCenter
            visible: badge.symbol !== ""
            name: badge.symbol
            size: badge.fontSize
            color: badge.foreground
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, Math.min(implicitWidth, badge.width - 2 * badge.hPadding
                                        - (symbolItem.visible ? symbolItem.width + content.spacing : 0)))
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pointSize: Theme.pt(badge.fontSize)
            font.weight: badge.fontWeight
            font.family: badge.monospaced ? Theme.monospace : Qt.application.font.family
            color: badge.foreground
        }
    }
}
