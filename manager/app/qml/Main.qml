// The manager's window: title, default and minimum sizes (the default fitted to the screen), the dark look and the font that
// Qt's own popups (menus, tooltips, lists) take, the content view over the one controller,
// the folder dialog (opening in the user's home) that answers the controller's chooser, and
// the first scan when the content is first shown.
import QtQuick
import QtQuick.Controls.Basic
import Kelvarine.Support

ApplicationWindow {
    id: window
    objectName: "mainWindow"

    required property var controller
    property var folderChooser: null
    property url logoSource: ""
    property bool firstScanStarted: false
    // The free area of the screen the window opens on (empty: no limit). The window opens at
    // its default size, or as large as that area where it is smaller, never below its minimum.
    property size openingRoom: Qt.size(0, 0)

    title: qsTr("Kelvarine by Dunmorrow")
    width: openingRoom.width > 0 ? Math.max(minimumWidth, Math.min(1120, openingRoom.width)) : 1120
    height: openingRoom.height > 0 ? Math.max(minimumHeight, Math.min(740, openingRoom.height)) : 740
    minimumWidth: 940
    minimumHeight: 620
    color: Theme.windowBackground
    // Qt's shared tooltip takes the window's font; every other text of the window, its menus,
    // lists and dialogs names its own size.
    font.pointSize: Theme.pt(Theme.toolTipText)

    palette.window: Theme.windowBackground
    palette.windowText: Theme.primary
    palette.base: "#2c2c2e"
    palette.alternateBase: "#323234"
    palette.text: Theme.primary
    palette.button: "#3a3a3c"
    palette.buttonText: Theme.primary
    palette.highlight: Theme.accent
    palette.highlightedText: "white"
    palette.light: "#48484a"
    palette.midlight: "#3a3a3c"
    palette.mid: "#2c2c2e"
    palette.dark: "#8e8e93"
    palette.shadow: "black"
    palette.toolTipBase: "#3a3a3c"
    palette.toolTipText: Theme.primary
    palette.placeholderText: Theme.tertiary

    MainContentView {
        id: content
        anchors.fill: parent
        controller: window.controller
        logoSource: window.logoSource
    }

    function startFirstScan() {
        if (visible && !firstScanStarted) {
            firstScanStarted = true
            controller.startScan()
        }
    }
    onVisibleChanged: startFirstScan()
    Component.onCompleted: startFirstScan()

    FolderChooserDialog {
        id: folderDialog
        objectName: "folderDialog"
        title: window.folderChooser ? window.folderChooser.title : ""
        acceptLabel: window.folderChooser ? window.folderChooser.confirmLabel : ""
        onFolderChosen: (folder) => window.folderChooser.choose(folder)
        onCancelled: window.folderChooser.cancel()
    }

    Connections {
        target: window.folderChooser
        function onRequested(title, confirmLabel) {
            folderDialog.openAt(FileSystem.homeUrl())
        }
    }
}
