// The activity-log drawer: newest line first, errors in red, and a button that empties it.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

Rectangle {
    id: drawer
    objectName: "activityLogDrawer"

    required property var controller

    color: Qt.rgba(0, 0, 0, 0.32)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: qsTr("Activity Log")
                color: Theme.primary
                font.pointSize: Theme.pt(11.5)
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            KButton {
                objectName: "logClearButton"
                kind: "borderless"
                text: qsTr("Clear")
                fontSize: 11
                foreground: Theme.accent
                onClicked: drawer.controller.clearLogs()
            }
        }

        ListView {
            id: lines
            objectName: "logList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 3
            model: drawer.controller.logs
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

            delegate: Row {
                objectName: "logRow"
                required property var model
                readonly property color messageColor: model.isError ? Theme.systemRed : Theme.secondary
                readonly property string messageText: model.message
                spacing: 6
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: model.timestamp.toLocaleTimeString(Qt.locale(), Locale.ShortFormat)
                    color: Theme.tertiary
                    font.pointSize: Theme.pt(10)
                    font.family: Theme.monospace
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: model.message
                    textFormat: Text.PlainText
                    color: parent.messageColor
                    font.pointSize: Theme.pt(11)
                    font.family: Theme.monospace
                }
            }
        }
    }
}
