// The folder dialog that answers the folder chooser: a path bar of the folder shown (each
// part goes to that folder, the arrow to the enclosing one) over the list of its subfolders.
// The folder chosen is the one shown, unless the user picked a subfolder in the list (a
// click or the arrow keys); a double click, the right arrow or Ctrl+Down opens the picked
// subfolder, the left arrow, Backspace or Ctrl+Up the enclosing folder. Return chooses,
// Escape cancels. Answers with folderChosen or cancelled, once per opening.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Qt.labs.folderlistmodel
import Kelvarine.Support

Dialog {
    id: dialog

    // The folder shown, and the subfolder picked in it (empty when none is).
    property url currentFolder
    property url selectedFolder
    property string acceptLabel
    readonly property url chosenFolder: String(selectedFolder) !== "" ? selectedFolder : currentFolder
    readonly property string currentPath: FileSystem.pathOf(currentFolder)
    readonly property alias folderList: folderList

    signal folderChosen(url folder)
    signal cancelled()

    property int opening: 0
    property bool answered: true

    function openAt(folder) {
        currentFolder = folder
        selectedFolder = ""
        answered = false
        ++opening
        open()
    }
    function answer(chose) {
        if (answered)
            return
        answered = true
        if (chose)
            folderChosen(chosenFolder)
        else
            cancelled()
    }
    function goTo(folder) {
        if (String(folder) === "")
            return
        currentFolder = folder
        folderList.forceActiveFocus()
    }
    function goUp() {
        if (currentPath !== "/" && String(folders.parentFolder) !== "")
            goTo(folders.parentFolder)
    }
    // Picks the subfolder at this row of the list, once the list shows the folder shown (it
    // is read anew after each move).
    function pick(index) {
        if (index < 0 || index >= folderList.count || folders.status !== FolderListModel.Ready)
            return
        folderList.currentIndex = index
        selectedFolder = folders.get(index, "fileUrl")
        folderList.positionViewAtIndex(index, ListView.Contain)
    }
    // The parts of the folder shown: the root, then one per folder name.
    function crumbs(path) {
        const parts = [{ name: "/", url: FileSystem.urlOf("/") }]
        let at = ""
        for (const name of path.split("/")) {
            if (name === "")
                continue
            at += "/" + name
            parts.push({ name: name, url: FileSystem.urlOf(at) })
        }
        return parts
    }

    onCurrentFolderChanged: {
        selectedFolder = ""
        folderList.currentIndex = -1
    }
    onAccepted: answer(true)
    onRejected: answer(false)
    // Closed any other way: cancelled, once the accepted or rejected signal had its turn.
    onClosed: {
        const closing = opening
        Qt.callLater(() => { if (closing === opening) answer(false) })
    }
    onOpened: folderList.forceActiveFocus()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(600, parent ? parent.width - 80 : 600)
    height: Math.min(460, parent ? parent.height - 80 : 460)
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 16
    topPadding: 8
    font.pointSize: Theme.pt(Theme.bodyText)

    background: Rectangle {
        radius: 12
        color: "#2c2c2e"
        border.color: Theme.white(0.12)
    }

    header: Text {
        objectName: "folderDialogTitle"
        text: dialog.title
        color: Theme.primary
        font.pointSize: Theme.pt(Theme.bodyText)
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        padding: 16
        bottomPadding: 8
    }

    contentItem: ColumnLayout {
        spacing: 10

        Rectangle {
            id: pathBar
            objectName: "folderPathBar"
            Layout.fillWidth: true
            implicitHeight: 34
            radius: 8
            color: Theme.white(0.06)
            border.color: Theme.white(0.08)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 8
                spacing: 4
                KButton {
                    objectName: "folderUpButton"
                    kind: "borderless"
                    symbol: "arrow.up"
                    symbolSize: 14
                    foreground: Theme.secondary
                    enabled: dialog.currentPath !== "/"
                    onClicked: dialog.goUp()
                }
                ListView {
                    id: crumbList
                    objectName: "folderCrumbs"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    orientation: ListView.Horizontal
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: dialog.crumbs(dialog.currentPath)
                    onCountChanged: Qt.callLater(positionViewAtEnd)
                    onWidthChanged: Qt.callLater(positionViewAtEnd)
                    delegate: Row {
                        required property var modelData
                        required property int index
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                        spacing: 2
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: index > 1
                            name: "chevron.right"
                            size: 12
                            color: Theme.secondary
                        }
                        KButton {
                            objectName: "folderCrumb"
                            readonly property string folderName: modelData.name
                            anchors.verticalCenter: parent.verticalCenter
                            kind: "borderless"
                            text: modelData.name
                            fontSize: Theme.listText
                            fontWeight: index === crumbList.count - 1 ? Font.DemiBold : Font.Normal
                            onClicked: dialog.goTo(modelData.url)
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 8
            color: Theme.white(0.03)
            border.color: Theme.white(0.08)
            FocusRing {
                visible: folderList.activeFocus
                margin: 1
                radius: 9
            }
            ListView {
                id: folderList
                objectName: "folderList"
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                currentIndex: -1
                keyNavigationEnabled: false
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: KScrollBar {}
                model: FolderListModel {
                    id: folders
                    folder: dialog.currentFolder
                    showFiles: false
                    showDirs: true
                    showDotAndDotDot: false
                    showHidden: false
                    sortCaseSensitive: false
                }
                MouseArea {
                    // A click beside the entries picks none.
                    anchors.fill: parent
                    z: -1
                    onClicked: {
                        dialog.selectedFolder = ""
                        folderList.currentIndex = -1
                        folderList.forceActiveFocus()
                    }
                }
                delegate: Rectangle {
                    id: entry
                    required property int index
                    required property string fileName
                    required property url fileUrl
                    readonly property bool picked: String(fileUrl) === String(dialog.selectedFolder)
                    objectName: "folderEntry_" + fileName
                    width: ListView.view.width - 12
                    implicitHeight: entryRow.implicitHeight + 10
                    radius: 6
                    color: picked ? Theme.alpha(Theme.accent, 0.4) : "transparent"
                    RowLayout {
                        id: entryRow
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 8
                        Symbol {
                            name: "folder"
                            size: 14
                            color: entry.picked ? Theme.primary : Theme.systemCyan
                        }
                        Text {
                            objectName: "folderEntryName"
                            Layout.fillWidth: true
                            text: entry.fileName
                            textFormat: Text.PlainText
                            color: Theme.primary
                            font.pointSize: Theme.pt(Theme.listText)
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            dialog.pick(entry.index)
                            folderList.forceActiveFocus()
                        }
                        onDoubleClicked: dialog.goTo(entry.fileUrl)
                    }
                }

                Keys.onPressed: (event) => {
                    const control = (event.modifiers & Qt.ControlModifier) !== 0
                    const picked = String(dialog.selectedFolder) === "" ? -1 : folderList.currentIndex
                    if ((event.key === Qt.Key_Down && control) || event.key === Qt.Key_Right) {
                        if (picked >= 0)
                            dialog.goTo(dialog.selectedFolder)
                    } else if ((event.key === Qt.Key_Up && control) || event.key === Qt.Key_Left
                               || event.key === Qt.Key_Backspace) {
                        dialog.goUp()
                    } else if (event.key === Qt.Key_Down) {
                        dialog.pick(Math.min(picked + 1, folderList.count - 1))
                    } else if (event.key === Qt.Key_Up) {
                        dialog.pick(picked < 0 ? folderList.count - 1 : Math.max(picked - 1, 0))
                    } else if (event.key === Qt.Key_Home) {
                        dialog.pick(0)
                    } else if (event.key === Qt.Key_End) {
                        dialog.pick(folderList.count - 1)
                    } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        dialog.accept()
                    } else {
                        return
                    }
                    event.accepted = true
                }
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        KButton {
            objectName: "folderCancelButton"
            Layout.bottomMargin: 16
            text: qsTr("Cancel")
            onClicked: dialog.reject()
        }
        KButton {
            objectName: "folderAcceptButton"
            Layout.bottomMargin: 16
            Layout.rightMargin: 16
            kind: "prominent"
            text: dialog.acceptLabel
            onClicked: dialog.accept()
        }
    }

    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.45)
    }
}
