// The section sidebar: the seven sections with their symbols and count badges, and a footer
// with the logo, the caption and the host runtime's status. With the keyboard focus, the
// arrow keys (and Home and End) move the selection.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

Rectangle {
    id: sidebar
    objectName: "sidebar"

    required property var controller
    property url logoSource: ""

    color: Theme.sidebarBackground

    ListView {
        id: list
        objectName: "sidebarList"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: footer.top
        anchors.margins: 10
        clip: true
        spacing: 2
        model: sidebar.controller.sections
        activeFocusOnTab: true
        keyNavigationEnabled: false
        currentIndex: sidebar.controller.sections.rowOfKey(sidebar.controller.selectedSection)

        function select(row) {
            const key = sidebar.controller.sections.keyAt(Math.max(0, Math.min(count - 1, row)))
            if (key !== "")
                sidebar.controller.selectedSection = key
        }
        Keys.onUpPressed: select(currentIndex - 1)
        Keys.onDownPressed: select(currentIndex + 1)
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Home)
                select(0)
            else if (event.key === Qt.Key_End)
                select(count - 1)
            else
                return
            event.accepted = true
        }

        delegate: Rectangle {
            id: row
            objectName: "sidebarRow_" + model.key

            required property var model
            readonly property bool selected: sidebar.controller.selectedSection === model.key
            readonly property bool badgeVisible: model.key !== "rack" && model.count >= 1
            readonly property string badgeText: Theme.count(qsTr("%lld"), model.count)

            width: ListView.view.width
            height: 30
            radius: 6
            color: selected ? Theme.alpha(Theme.accent, 0.35) : mouse.containsMouse
                            ? Theme.white(0.05) : "transparent"

            FocusRing {
                visible: row.selected && list.activeFocus
                margin: -1
            }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 6
                Symbol {
                    Layout.preferredWidth: 20
                    name: row.model.symbol
                    size: 14
                    color: row.selected ? "white" : Theme.accent
                }
                Text {
                    text: row.model.title
                    color: Theme.primary
                    font.pointSize: Theme.pt(13)
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                CapsuleBadge {
                    objectName: "sectionBadge"
                    visible: row.badgeVisible
                    text: row.badgeText
                    fontSize: 11
                    fontWeight: Font.DemiBold
                    foreground: Theme.secondary
                    fill: Theme.white(0.08)
                    hPadding: 7
                    vPadding: 2
                }
            }
            MouseArea {
                id: mouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: sidebar.controller.selectedSection = row.model.key
            }
        }
    }

    Rectangle {
        id: footer
        objectName: "sidebarFooter"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: footerColumn.implicitHeight + 24
        color: Theme.white(0.035)

        Rectangle {
            width: parent.width
            height: 1
            color: Theme.separator
        }

        Column {
            id: footerColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 8

            Image {
                id: logo
                objectName: "sidebarLogo"
                source: sidebar.logoSource
                visible: status === Image.Ready
                width: visible ? Math.min(142, implicitWidth * Math.min(1, 36 / Math.max(1, implicitHeight))) : 0
                height: visible ? Math.min(36, implicitHeight) : 0
                fillMode: Image.PreserveAspectFit
                horizontalAlignment: Image.AlignLeft
                smooth: true
                mipmap: true
                cache: false
            }
            Text {
                objectName: "sidebarCaption"
                text: qsTr("Kelvarine by Dunmorrow")
                color: Theme.secondary
                font.pointSize: Theme.pt(10.5)
                font.weight: Font.Medium
            }
            Row {
                spacing: 7
                Rectangle {
                    objectName: "hostStatusDot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: sidebar.controller.rackStatus.hostAppInstalled ? Theme.systemGreen
                                                                          : Theme.systemOrange
                }
                Text {
                    objectName: "hostStatusText"
                    text: sidebar.controller.rackStatus.hostAppInstalled ? qsTr("Rosetta Host Ready")
                                                                         : qsTr("Host Pending")
                    color: Theme.primary
                    font.pointSize: Theme.pt(11.5)
                    font.weight: Font.Medium
                }
            }
        }
    }
}
