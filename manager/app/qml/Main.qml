// The manager's window: title, default and minimum sizes, the dark look, the content view
// over the one controller, the folder dialog (opening in the user's home) that answers the
// controller's chooser, and the first scan when the content is first shown.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Kelvarine.Support

ApplicationWindow {
    id: window
    objectName: "mainWindow"

    required property var controller
    property var folderChooser: null
    property url logoSource: ""
    property bool firstScanStarted: false

    title: qsTr("Kelvarine by Dunmorrow")
    width: 1120
    height: 740
    minimumWidth: 940
    minimumHeight: 620
    color: Theme.windowBackground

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

    FolderDialog {
        id: folderDialog
        objectName: "folderDialog"
        title: window.folderChooser ? window.folderChooser.title : ""
        acceptLabel: window.folderChooser ? window.folderChooser.confirmLabel : ""
        modality: Qt.ApplicationModal
        onAccepted: window.folderChooser.choose(selectedFolder)
        onRejected: window.folderChooser.cancel()
        onVisibleChanged: if (visible) Qt.callLater(window.colourPathBar, window.contentItem.parent)
    }

    // Qt's folder dialog draws its path bar white, whatever the palette, under folder names
    // drawn in the palette's light text colour; the bar takes the palette's base colour.
    function colourPathBar(item) {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (child.upButton !== undefined && child.textField !== undefined && child.background)
                child.background.color = window.palette.base
            else
                colourPathBar(child)
        }
    }

    Connections {
        target: window.folderChooser
        function onRequested(title, confirmLabel) {
            folderDialog.currentFolder = FileSystem.homeUrl()
            folderDialog.open()
        }
    }
}
