// The folder dialog that answers the folder chooser: a path bar of the folder shown (each
// part goes to that folder, the arrow to the enclosing one) over the list of its subfolders.
// The path bar always shows the folder shown whole, at its end; the parts before it give way
// to "…" when there is no room. The folder chosen is the one shown, unless the user picked a
// subfolder in the list (a click or the arrow keys); a click beside or below the entries, a
// part of the path bar, Up above the first entry or Ctrl+click on the picked entry picks
// none again. A double click, the right arrow or Ctrl+Down opens the picked subfolder, the
// left arrow, Backspace or Ctrl+Up the enclosing folder. Return chooses, Escape cancels. A
// folder that cannot be listed says so in place of its list. Answers with folderChosen or
// cancelled, once per opening.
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
    // Why the folder shown cannot be listed ("" when it can), asked anew on each move and
    // each time the list is read again.
    property string folderProblem: ""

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
        clearPick()
        currentFolder = folder
        folderList.forceActiveFocus()
    }
    // Back to the folder shown: no subfolder picked.
    function clearPick() {
        selectedFolder = ""
        folderList.currentIndex = -1
    }
    function checkFolder() {
        folderProblem = FileSystem.folderProblem(currentPath)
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
        clearPick()
        checkFolder()
    }
    onAccepted: answer(true)
    onRejected: answer(false)
    // Closed any other way: cancelled, once the accepted or rejected signal had its turn.
    onClosed: {
        const closing = opening
        Qt.callLater(() => { if (closing === opening) answer(false) })
    }
    onOpened: {
        checkFolder()
        folderList.forceActiveFocus()
    }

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
            implicitHeight: Math.max(34, crumbBar.implicitHeight + 8)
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
                    Layout.alignment: Qt.AlignVCenter
                    kind: "borderless"
                    symbol: "arrow.up"
                    symbolSize: 14
                    foreground: Theme.secondary
                    enabled: dialog.currentPath !== "/"
                    onClicked: dialog.goUp()
                }
                // The parts of the path: the root, "…" for the parts that have no room, then
                // as many of the enclosing folders as fit and the folder shown, always whole
                // (on more lines when it alone is wider than the bar).
                Item {
                    id: crumbBar
                    objectName: "folderCrumbs"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    implicitHeight: crumbRow.implicitHeight
                    readonly property var entries: {
                        const parts = dialog.crumbs(dialog.currentPath)
                        if (parts.length < 3)
                            return parts
                        return [parts[0], { name: Theme.ellipsis, url: "", hidden: true }].concat(parts.slice(1))
                    }
                    // Which entries show, and the room left for the folder shown.
                    property var shown: []
                    property real lastWidth: width
                    readonly property real chevronWidth: 16

                    function relayout() {
                        const n = entries.length
                        const widths = []
                        for (let i = 0; i < n; ++i) {
                            const crumb = crumbRepeater.itemAt(i)
                            if (!crumb)
                                return
                            widths.push(crumb.crumbWidth)
                        }
                        const flags = new Array(n).fill(false)
                        const hasEllipsis = n > 2 && entries[1].hidden === true
                        let used = 0
                        for (let i = 0; i < n; ++i)
                            used += (hasEllipsis && i === 1) ? 0 : widths[i]
                        if (used <= width || n < 2) {
                            for (let i = 0; i < n; ++i)
                                flags[i] = !(hasEllipsis && i === 1)
                        } else {
                            flags[n - 1] = true
                            used = widths[n - 1]
                            const others = (hasEllipsis ? widths[1] : 0)
                            if (used + widths[0] + others <= width) {
                                flags[0] = true
                                used += widths[0]
                            }
                            for (let i = n - 2; i >= (hasEllipsis ? 2 : 1); --i) {
                                if (used + widths[i] + others > width)
                                    break
                                flags[i] = true
                                used += widths[i]
                            }
                            if (hasEllipsis) {
                                let hiding = false
                                for (let i = 2; i < n; ++i)
                                    hiding = hiding || !flags[i]
                                flags[1] = hiding
                                used += hiding ? widths[1] : 0
                            }
                        }
                        let others = 0
                        for (let i = 0; i < n - 1; ++i)
                            others += flags[i] ? widths[i] : 0
                        lastWidth = Math.max(40, width - others - (n > 1 ? chevronWidth : 0))
                        shown = flags
                    }
                    onWidthChanged: Qt.callLater(relayout)
                    onEntriesChanged: Qt.callLater(relayout)

                    Row {
                        id: crumbRow
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        spacing: 0
                        Repeater {
                            id: crumbRepeater
                            model: crumbBar.entries
                            delegate: Row {
                                id: crumbEntry
                                required property var modelData
                                required property int index
                                readonly property bool isLast: index === crumbBar.entries.length - 1
                                // Its width with a chevron before it, as laid out whole.
                                readonly property real crumbWidth: crumb.implicitWidth + (index > 0 ? crumbBar.chevronWidth : 0)
                                onCrumbWidthChanged: Qt.callLater(crumbBar.relayout)
                                visible: crumbBar.shown.length === crumbBar.entries.length ? crumbBar.shown[index] === true
                                                                                            : !modelData.hidden
                                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                                spacing: 0
                                Symbol {
                                    id: chevron
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: crumbBar.chevronWidth
                                    visible: crumbEntry.index > 1
                                             && !(crumbEntry.index === 2 && crumbBar.entries[1].hidden === true
                                                  && crumbBar.shown[1] !== true)
                                    name: "chevron.right"
                                    size: 12
                                    color: Theme.secondary
                                }
                                AbstractButton {
                                    id: crumb
                                    objectName: crumbEntry.modelData.hidden ? "folderCrumbEllipsis" : "folderCrumb"
                                    readonly property string folderName: crumbEntry.modelData.hidden ? "" : crumbEntry.modelData.name
                                    readonly property alias label: crumbLabel
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: crumbEntry.isLast ? Math.min(implicitWidth, crumbBar.lastWidth) : implicitWidth
                                    padding: 2
                                    leftPadding: 3
                                    rightPadding: 3
                                    focusPolicy: Qt.TabFocus
                                    hoverEnabled: true
                                    font.pointSize: Theme.pt(Theme.listText)
                                    font.weight: crumbEntry.isLast ? Font.DemiBold : Font.Normal
                                    contentItem: Text {
                                        id: crumbLabel
                                        text: crumbEntry.modelData.name
                                        textFormat: Text.PlainText
                                        font: crumb.font
                                        color: Theme.primary
                                        wrapMode: crumbEntry.isLast ? Text.WrapAtWordBoundaryOrAnywhere : Text.NoWrap
                                        maximumLineCount: 4
                                        elide: Text.ElideRight
                                        verticalAlignment: Text.AlignVCenter
                                    }
                                    background: Rectangle {
                                        radius: 5
                                        color: crumb.down ? Theme.white(0.16) : crumb.hovered ? Theme.white(0.1) : "transparent"
                                        FocusRing {
                                            visible: crumb.visualFocus
                                            radius: 7
                                        }
                                    }
                                    ToolTip.visible: crumbEntry.modelData.hidden === true && hovered
                                    ToolTip.text: dialog.currentPath
                                    ToolTip.delay: 600
                                    onClicked: {
                                        if (!crumbEntry.modelData.hidden) {
                                            dialog.goTo(crumbEntry.modelData.url)
                                            return
                                        }
                                        // "…" opens the innermost folder it stands for.
                                        for (let i = crumbBar.entries.length - 2; i >= 2; --i) {
                                            if (crumbBar.shown[i] !== true) {
                                                dialog.goTo(crumbBar.entries[i].url)
                                                return
                                            }
                                        }
                                    }
                                    Keys.onReturnPressed: clicked()
                                    Keys.onEnterPressed: clicked()
                                }
                            }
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
                    onStatusChanged: dialog.checkFolder()
                }
                // A click beside or below the entries picks none. The list's own handler sees
                // the clicks that no entry took, wherever they fall in the list (its content
                // spans only the entries).
                TapHandler {
                    onTapped: {
                        dialog.clearPick()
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
                        onClicked: (mouse) => {
                            if (entry.picked && (mouse.modifiers & Qt.ControlModifier))
                                dialog.clearPick()
                            else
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
                        // Up above the first entry goes back to the folder shown.
                        if (picked === 0)
                            dialog.clearPick()
                        else
                            dialog.pick(picked < 0 ? folderList.count - 1 : picked - 1)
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
            // In place of the list: why the folder shown cannot be listed, or that it has no
            // subfolders.
            Column {
                objectName: "folderListNote"
                anchors.centerIn: parent
                width: parent.width - 40
                spacing: 8
                visible: dialog.folderProblem !== "" || (folders.status === FolderListModel.Ready && folderList.count === 0)
                Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: dialog.folderProblem !== ""
                    name: "exclamationmark.triangle.fill"
                    size: 20
                    color: Theme.systemOrange
                }
                Text {
                    objectName: "folderListNoteText"
                    width: parent.width
                    text: dialog.folderProblem !== ""
                          ? qsTr("This folder cannot be read (%1), so its plug-ins cannot be listed.").arg(dialog.folderProblem)
                          : qsTr("No subfolders")
                    textFormat: Text.PlainText
                    color: dialog.folderProblem !== "" ? Theme.primary : Theme.secondary
                    font.pointSize: Theme.pt(Theme.listText)
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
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
