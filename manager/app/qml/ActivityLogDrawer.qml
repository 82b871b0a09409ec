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
            ScrollBar.vertical: KScrollBar {
                id: scrollBar
                policy: ScrollBar.AlwaysOn
            }

            // A line wraps to the list's width; a very long one shows its first part (the
            // log keeps it whole).
            delegate: Item {
                id: line
                objectName: "logRow"
                required property var model
                readonly property color messageColor: model.isError ? Theme.systemRed : Theme.secondary
                readonly property string messageText: model.message
                readonly property string messageShown: model.shownMessage
                width: ListView.view.width - (scrollBar.visible ? scrollBar.width + 2 : 0)
                implicitHeight: Math.max(time.implicitHeight, message.implicitHeight)
                Text {
                    id: time
                    objectName: "logTime"
                    text: line.model.timestamp.toLocaleTimeString(Qt.locale(), Locale.ShortFormat)
                    color: Theme.tertiary
                    font.pointSize: Theme.pt(10)
                    font.family: Theme.monospace
                    y: Math.max(0, (message.lineCount > 1 ? 0 : (message.implicitHeight - implicitHeight) / 2))
                }
                Text {
                    id: message
                    x: time.width + 6
                    width: Math.max(0, line.width - x)
                    text: line.messageShown
                    textFormat: Text.PlainText
                    color: line.messageColor
                    font.pointSize: Theme.pt(11)
                    font.family: Theme.monospace
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
