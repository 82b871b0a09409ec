// The window's toolbar: the title and four buttons (re-scan, add folder, rack set-up, logs).
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

Rectangle {
    id: bar
    objectName: "toolbar"

    required property var controller
    readonly property bool busy: controller.isScanning || controller.isProcessing
    readonly property bool rackReady: controller.rackStatus.allRackInstalled

    implicitHeight: 46
    color: Theme.toolbarBackground

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.separator
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 8

        Text {
            text: qsTr("Kelvarine by Dunmorrow")
            color: Theme.primary
            font.pointSize: Theme.pt(13)
            font.weight: Font.DemiBold
        }
        Item { Layout.fillWidth: true }

        KButton {
            objectName: "toolbarScanButton"
            symbol: "arrow.clockwise"
            text: bar.controller.isScanning ? qsTr("Scanning\u2026") : qsTr("Re-Scan")
            enabled: !bar.busy
            onClicked: bar.controller.startScan()
        }
        KButton {
            objectName: "toolbarAddFolderButton"
            symbol: "folder.badge.plus"
            text: qsTr("Add Folder\u2026")
            enabled: !bar.busy
            onClicked: bar.controller.startPickAndAddCustomFolder("all")
        }
        KButton {
            objectName: "toolbarRackButton"
            symbol: bar.rackReady ? "checkmark.circle" : "rectangle.stack.badge.plus"
            text: bar.rackReady ? qsTr("Rack Ready") : qsTr("Setup Rack Plug-Ins")
            symbolSize: 15
            // The platform's default toolbar label shows the icon; the title is its tooltip.
            display: AbstractButton.IconOnly
            helpText: text
            onClicked: bar.controller.selectedSection = "rack"
        }
        KButton {
            objectName: "toolbarLogsButton"
            symbol: "terminal"
            text: qsTr("Logs")
            symbolSize: 15
            display: AbstractButton.IconOnly
            helpText: text
            checked: bar.controller.showLogsDrawer
            onClicked: bar.controller.showLogsDrawer = !bar.controller.showLogsDrawer
        }
    }
}
