// One clickable count tile of the inventory header: icon disc, value, title, and the
// selected and hover looks. Without an action it is drawn without a button and never
// tracks the pointer. With an action it also takes the keyboard focus (Space or Return
// presses it).
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

Item {
    id: pill

    property string title
    property string value
    property string icon
    property color tint: Theme.accent
    property bool isSelected: false
    property bool hasAction: false
    property string helpText
    property bool isHovering: false

    signal activated()

    activeFocusOnTab: hasAction
    Keys.onPressed: (event) => {
        if (hasAction && (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                          || event.key === Qt.Key_Enter)) {
            event.accepted = true
            activated()
        }
    }

    implicitWidth: content.implicitWidth + 24
    implicitHeight: content.implicitHeight + 18

    Rectangle {
        id: shape
        anchors.fill: parent
        radius: 11
        color: pill.isSelected ? Theme.alpha(pill.tint, pill.isHovering ? 0.22 : 0.16)
                               : Theme.white(pill.isHovering ? 0.08 : 0.04)
        border.color: pill.isSelected ? Theme.alpha(pill.tint, 0.85)
                                      : Theme.white(pill.isHovering ? 0.2 : 0.08)
        border.width: pill.isSelected ? 1.5 : 1
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
        Behavior on border.color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
    }
    FocusRing {
        visible: pill.activeFocus && pill.hasAction
        radius: 13
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 9
        anchors.bottomMargin: 9
        spacing: 10

        Rectangle {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            radius: 16
            color: Theme.alpha(pill.tint, pill.isSelected ? 0.28 : 0.16)
            Symbol {
                anchors.centerIn: parent
                name: pill.icon
                size: 14
                bold: true
                color: pill.tint
            }
        }
        Column {
            spacing: 1
            Text {
                objectName: "pillValue"
                text: pill.value
                color: Theme.primary
                font.pointSize: Theme.pt(16)
                font.bold: true
            }
            Text {
                objectName: "pillTitle"
                text: pill.title
                color: pill.isSelected ? Theme.primary : Theme.secondary
                font.pointSize: Theme.pt(11)
            }
        }
        Item { Layout.fillWidth: true }
        Symbol {
            visible: pill.isSelected
            name: "line.3.horizontal.decrease.circle.fill"
            size: 13
            color: pill.tint
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: pill.hasAction
        hoverEnabled: pill.hasAction
        cursorShape: pill.hasAction ? Qt.PointingHandCursor : Qt.ArrowCursor
        onEntered: pill.isHovering = true
        onExited: pill.isHovering = false
        onClicked: pill.activated()
    }

    ToolTip.visible: helpText !== "" && isHovering
    ToolTip.text: helpText
    ToolTip.delay: 600
}
