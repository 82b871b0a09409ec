// The plug-in locations page: the result banner, add a custom folder for one format or all,
// the custom folders of the last scan with show and remove (or what kept the scan from
// reading the list), a full rescan, and the seven standard folders.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelvarine.Support

PageFrame {
    id: page
    objectName: "locationsPage"

    required property var controller
    readonly property var c: controller
    property string selectedFormat: "all"
    readonly property string home: FileSystem.homeDirectory()
    readonly property var builtInFolders: [
        [qsTr("VST2 System"), "VST2", "/Library/Audio/Plug-Ins/VST"],
        [qsTr("VST2 User"), "VST2", home + "/Library/Audio/Plug-Ins/VST"],
        [qsTr("AU System"), "AU", "/Library/Audio/Plug-Ins/Components"],
        [qsTr("AU User"), "AU", home + "/Library/Audio/Plug-Ins/Components"],
        [qsTr("VST3 System"), "VST3", "/Library/Audio/Plug-Ins/VST3"],
        [qsTr("VST3 User"), "VST3", home + "/Library/Audio/Plug-Ins/VST3"],
        [qsTr("Vault Originals"), "VAULT", home + "/Library/Application Support/Kelvarine/Vault"]
    ]

    tint: Theme.systemCyan
    symbol: "folder.badge.gearshape"
    title: qsTr("Custom VST & Audio Unit Locations")
    subtitle: qsTr("Add any external drive or custom plugin folders. Added folders are scanned both here and inside Kelvarine Rack VST2 / Audio Unit plugins.")

    PageBanner {
        objectName: "locationsBanner"
        controller: page.c
        Layout.fillWidth: true
    }

    Card {
        objectName: "controlsCard"
        Layout.fillWidth: true
        implicitHeight: controlsRow.implicitHeight + 24
        RowLayout {
            id: controlsRow
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10
            // The picker takes the width of its longest option when there is room; in a
            // narrow window it gives way and its choice elides, while the open list always
            // shows every option whole.
            RowLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 200
                Layout.maximumWidth: implicitWidth
                spacing: 8
                Text {
                    text: qsTr("Scan Format")
                    color: Theme.primary
                    font.pointSize: Theme.pt(12.5)
                }
                ComboBox {
                    id: picker
                    objectName: "formatPicker"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 100
                    textRole: "text"
                    valueRole: "tag"
                    readonly property real widestOption: optionWidths.implicitWidth
                    implicitWidth: widestOption + leftPadding + rightPadding
                    model: [
                        { text: qsTr("All Formats (VST2 / AU / VST3)"), tag: "all" },
                        { text: qsTr("VST2 Only (.vst)"), tag: "vst2" },
                        { text: qsTr("Audio Units Only (.component)"), tag: "au" },
                        { text: qsTr("VST3 Only (.vst3)"), tag: "vst3" }
                    ]
                    Component.onCompleted: currentIndex = indexOfValue(page.selectedFormat)
                    onActivated: page.selectedFormat = currentValue
                    font.pointSize: Theme.pt(Theme.listText)
                    leftPadding: 10
                    rightPadding: 10 + (indicator ? indicator.width : 0)

                    contentItem: Text {
                        objectName: "formatPickerChoice"
                        text: picker.displayText
                        font: picker.font
                        color: Theme.primary
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                    delegate: ItemDelegate {
                        required property var modelData
                        required property int index
                        width: ListView.view.width
                        text: modelData.text
                        font: picker.font
                        highlighted: picker.highlightedIndex === index
                        contentItem: Text {
                            text: parent.text
                            font: parent.font
                            color: Theme.primary
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                    popup.width: Math.max(picker.width, widestOption + 2 * 12 + 2)
                }
                // The options' widths, as the picker draws them.
                Column {
                    id: optionWidths
                    visible: false
                    Repeater {
                        model: picker.model
                        Text {
                            required property var modelData
                            text: modelData.text
                            font: picker.font
                        }
                    }
                }
            }
            KButton {
                objectName: "addCustomFolderButton"
                kind: "prominent"
                symbol: "folder.badge.plus"
                text: qsTr("Add Custom Folder\u2026")
                enabled: !page.c.isScanning && !page.c.isProcessing
                onClicked: page.c.startPickAndAddCustomFolder(page.selectedFormat)
            }
            Item { Layout.fillWidth: true }
            KButton {
                objectName: "rescanAllButton"
                controlSize: "large"
                symbol: "arrow.clockwise"
                text: page.c.isScanning ? qsTr("Scanning\u2026") : qsTr("Re-Scan All")
                enabled: !page.c.isScanning && !page.c.isProcessing
                onClicked: page.c.startScan()
            }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10
        Text {
            objectName: "customFoldersHeading"
            text: Theme.count(qsTr("Custom Folders (%lld)"), page.c.customDirs.count)
            color: Theme.primary
            font.pointSize: Theme.pt(14)
            font.weight: Font.DemiBold
        }
        Repeater {
            model: page.c.customDirs
            delegate: Card {
                id: folderRow
                required property var model
                required property int index
                objectName: "customFolderRow_" + index
                readonly property string path: model.path
                Layout.fillWidth: true
                implicitHeight: folderRowLayout.implicitHeight + 20
                RowLayout {
                    id: folderRowLayout
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    anchors.topMargin: 10
                    anchors.bottomMargin: 10
                    spacing: 12
                    CapsuleBadge {
                        objectName: "customFolderBadge"
                        text: folderRow.model.displayFormat
                        fontSize: 10.5
                        monospaced: true
                        foreground: Theme.systemCyan
                        fill: Theme.alpha(Theme.systemCyan, 0.14)
                    }
                    Text {
                        Layout.fillWidth: true
                        text: folderRow.model.path
                        textFormat: Text.PlainText
                        color: Theme.primary
                        font.pointSize: Theme.pt(12)
                        font.family: Theme.monospace
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                    KButton {
                        objectName: "customFolderShowButton"
                        controlSize: "small"
                        text: qsTr("Show")
                        onClicked: page.c.revealInFinder(folderRow.model.path)
                    }
                    KButton {
                        objectName: "customFolderRemoveButton"
                        controlSize: "small"
                        destructive: true
                        symbol: "trash"
                        helpText: qsTr("Remove custom location")
                        onClicked: page.c.startRemoveCustomFolder(folderRow.model.path, folderRow.model.format)
                    }
                }
            }
        }
        // What the last scan found wrong with the custom folder list (config.json): the list
        // above may not be all of it.
        Card {
            objectName: "customFoldersProblem"
            visible: page.c.customDirsProblem !== ""
            Layout.fillWidth: true
            fillOpacity: 0.03
            strokeOpacity: 0.06
            implicitHeight: problemRow.implicitHeight + 28
            RowLayout {
                id: problemRow
                anchors.fill: parent
                anchors.margins: 14
                spacing: 10
                Symbol {
                    Layout.alignment: Qt.AlignTop
                    name: "exclamationmark.triangle.fill"
                    size: 14
                    color: Theme.systemOrange
                }
                Text {
                    objectName: "customFoldersProblemText"
                    Layout.fillWidth: true
                    text: page.c.customDirsProblem
                    textFormat: Text.PlainText
                    color: Theme.primary
                    font.pointSize: Theme.pt(12.5)
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                }
            }
        }
        Card {
            objectName: "customFoldersEmpty"
            visible: page.c.customDirs.count === 0 && page.c.customDirsProblem === ""
            Layout.fillWidth: true
            fillOpacity: 0.03
            strokeOpacity: 0.06
            implicitHeight: emptyRow.implicitHeight + 28
            RowLayout {
                id: emptyRow
                anchors.fill: parent
                anchors.margins: 14
                spacing: 10
                Symbol {
                    name: "folder"
                    size: 14
                    color: Theme.secondary
                }
                Text {
                    objectName: "customFoldersEmptyText"
                    Layout.fillWidth: true
                    text: qsTr("No custom folders added yet. Click \"Add Custom Folder\u2026\" if you store Intel VST2, VST3, or Audio Units outside the standard macOS folders.")
                    color: Theme.secondary
                    font.pointSize: Theme.pt(12.5)
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10
        Text {
            text: qsTr("Standard macOS Scan Folders")
            color: Theme.primary
            font.pointSize: Theme.pt(14)
            font.weight: Font.DemiBold
        }
        Repeater {
            model: page.builtInFolders
            delegate: Card {
                id: standardRow
                required property var modelData
                required property int index
                objectName: "standardFolderRow_" + index
                readonly property string path: modelData[2]
                readonly property bool exists: FileSystem.exists(path)
                Layout.fillWidth: true
                fillOpacity: 0.025
                strokeOpacity: 0
                radius: 8
                implicitHeight: standardLayout.implicitHeight + 16
                RowLayout {
                    id: standardLayout
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    anchors.topMargin: 8
                    anchors.bottomMargin: 8
                    spacing: 12
                    Item {
                        Layout.preferredWidth: 60
                        Layout.preferredHeight: tag.implicitHeight
                        CapsuleBadge {
                            id: tag
                            anchors.centerIn: parent
                            text: standardRow.modelData[1]
                            fontSize: 10.5
                            monospaced: true
                            foreground: Theme.secondary
                            fill: Theme.white(0.07)
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: standardRow.modelData[0]
                            color: Theme.primary
                            font.pointSize: Theme.pt(12.5)
                            font.weight: Font.Medium
                        }
                        Text {
                            objectName: "standardFolderPath"
                            Layout.fillWidth: true
                            text: standardRow.path
                            textFormat: Text.PlainText
                            color: Theme.secondary
                            font.pointSize: Theme.pt(11)
                            font.family: Theme.monospace
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                        }
                    }
                    KButton {
                        objectName: "standardFolderShowButton"
                        controlSize: "small"
                        text: qsTr("Show")
                        enabled: standardRow.exists
                        onClicked: page.c.revealInFinder(standardRow.path)
                    }
                }
            }
        }
    }
}
