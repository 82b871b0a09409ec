// The window content: the toolbar, the section sidebar beside the page of the selected
// section, and the activity-log drawer under the page. Applies the section-change rule.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

Item {
    id: root
    objectName: "mainContent"

    required property var controller
    property url logoSource: ""

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        MainToolbar {
            Layout.fillWidth: true
            controller: root.controller
        }

        SplitView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Horizontal
            handle: Rectangle {
                implicitWidth: 1
                color: Theme.separator
            }

            Sidebar {
                SplitView.minimumWidth: 205
                SplitView.preferredWidth: 225
                SplitView.maximumWidth: 255
                controller: root.controller
                logoSource: root.logoSource
            }

            ColumnLayout {
                SplitView.fillWidth: true
                spacing: 0

                Loader {
                    id: page
                    objectName: "detailPage"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    sourceComponent: root.controller.selectedSection === "locations" ? locationsPage
                                   : root.controller.selectedSection === "rack" ? rackPage
                                   : inventoryPage
                }
                Rectangle {
                    visible: root.controller.showLogsDrawer
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Theme.separator
                }
                ActivityLogDrawer {
                    visible: root.controller.showLogsDrawer
                    Layout.fillWidth: true
                    Layout.preferredHeight: 120
                    controller: root.controller
                }
            }
        }
    }

    Component {
        id: inventoryPage
        InventoryWorkspaceView { controller: root.controller }
    }
    Component {
        id: rackPage
        RackPluginsView { controller: root.controller }
    }
    Component {
        id: locationsPage
        LocationsView { controller: root.controller }
    }

    // Moving to a section that cannot show the current status filter clears it.
    Connections {
        target: root.controller
        function onSelectedSectionChanged() {
            const section = root.controller.selectedSection
            if (section === "vault" || section === "locations" || section === "rack")
                root.controller.statusFilter = ""
            else if (root.controller.statusFilter === "legacyAU"
                     && (section === "vst2" || section === "vst3"))
                root.controller.statusFilter = ""
        }
    }
}
