// A checkbox-style toggle whose label is any content (a text by default).
import QtQuick
import QtQuick.Controls.Basic

AbstractButton {
    id: toggle

    property real fontSize: 12
    property Component label: defaultLabel

    checkable: true
    hoverEnabled: true
    opacity: enabled ? 1 : 0.4
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    Component {
        id: defaultLabel
        Text {
            text: toggle.text
            font.pointSize: Theme.pt(toggle.fontSize)
            color: Theme.primary
        }
    }

    contentItem: Item {}
    background: Item {}

    Row {
        id: row
        spacing: 7
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 15
            height: 15
            radius: 4
            color: toggle.checked ? Theme.accent : Theme.white(0.1)
            border.width: toggle.checked ? 0 : 1
            border.color: Theme.white(0.25)
            Text {
                anchors.centerIn: parent
                visible: toggle.checked
                text: "\u2713"
                font.pointSize: Theme.pt(11)
                font.bold: true
                color: "white"
            }
        }
        Loader {
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: toggle.label
        }
    }
}
