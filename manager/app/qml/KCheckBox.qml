// A checkbox-style toggle whose label is any content (a text by default). Given less than
// its implicit width, it hands the rest to its label, which elides.
import QtQuick
import QtQuick.Controls.Basic

AbstractButton {
    id: toggle

    property real fontSize: 12
    property Component label: defaultLabel
    readonly property real boxSize: 15
    readonly property real labelSpacing: 7

    checkable: true
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1 : 0.4
    readonly property Item labelItem: labelLoader.item
    implicitWidth: boxSize + labelSpacing + (labelItem ? labelItem.implicitWidth : 0)
    implicitHeight: Math.max(boxSize, labelItem ? labelItem.implicitHeight : 0)

    Component {
        id: defaultLabel
        Item {
            implicitWidth: labelText.implicitWidth
            implicitHeight: labelText.implicitHeight
            Text {
                id: labelText
                width: parent.width
                text: toggle.text
                font.pointSize: Theme.pt(toggle.fontSize)
                color: Theme.primary
                elide: Text.ElideRight
            }
        }
    }

    contentItem: Item {}
    background: Item {
        FocusRing {
            visible: toggle.visualFocus
        }
    }

    Rectangle {
        id: box
        anchors.verticalCenter: parent.verticalCenter
        width: toggle.boxSize
        height: toggle.boxSize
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
        id: labelLoader
        x: toggle.boxSize + toggle.labelSpacing
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, toggle.width - x)
        sourceComponent: toggle.label
    }
}
