// One Intel plug-in of the list: selection checkbox, format badge, name, vendor, version and
// path, status badge, inline buttons and a context menu (a right click, or the Menu key or
// Shift+F10 while one of the row's controls has the focus). It reads no controller: the
// workspace gives it the item's values and answers its signals.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

Rectangle {
    id: row

    property string itemId
    property string name
    property string vendor
    property string version
    property string format
    property string displayFormat
    property string status // "ready", "bridged", "legacyAU" or "vaultMissing"
    property string originalPath
    property string wrapperPath
    property bool hasVst2Counterpart: false
    property bool isActionable: status === "ready" || status === "bridged"
    property bool isSelected: false
    property bool isBusy: false
    // One of the row's controls has the focus that the keyboard gave it.
    readonly property bool keyboardFocus: checkbox.visualFocus || folderButton.visualFocus
                                          || bridgeButton.visualFocus || restoreButton.visualFocus

    signal toggleSelect()
    signal bridge()
    signal restore()
    signal revealOriginal()
    signal revealWrapper()

    readonly property color formatColor: format === "au" ? Theme.systemPurple
                                       : format === "vst2" ? Theme.systemCyan
                                       : format === "vst3" ? Theme.systemOrange : Theme.systemBlue
    readonly property string statusText: status === "ready" ? qsTr("x86_64 Ready")
                                       : status === "bridged" ? qsTr("KLX Bridged")
                                       : status === "vaultMissing" ? qsTr("Not in Vault")
                                       : hasVst2Counterpart ? qsTr("Legacy .rsrc (Use VST2)")
                                       : qsTr("Legacy .rsrc AU")
    // The context menu's entries, in order: [text, action].
    readonly property var menuEntries: {
        const entries = []
        if (status === "ready")
            entries.push([qsTr("Bridge Plug-In"), "bridge"])
        if (status === "bridged")
            entries.push([qsTr("Restore Original from Vault"), "restore"])
        if ((status === "bridged" || status === "vaultMissing") && wrapperPath !== "")
            entries.push([qsTr("Show Wrapper in Finder"), "revealWrapper"])
        entries.push([qsTr("Show Original / Location in Finder"), "revealOriginal"])
        return entries
    }

    function act(action) {
        if (action === "bridge") bridge()
        else if (action === "restore") restore()
        else if (action === "revealWrapper") revealWrapper()
        else if (action === "revealOriginal") revealOriginal()
    }
    function revealFolder() {
        if ((status === "bridged" || status === "vaultMissing") && wrapperPath !== "")
            revealWrapper()
        else
            revealOriginal()
    }

    // The context menu from the keyboard: at the control that has the focus, its first
    // entry current, so that the arrow keys, Return and Escape work in it.
    function openMenuFromKeyboard() {
        const at = [checkbox, folderButton, bridgeButton, restoreButton].find(c => c.activeFocus) || row
        const p = at.mapToItem(row, 0, at.height)
        contextMenu.popup(row, p.x, p.y)
        contextMenu.currentIndex = 0
    }
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Menu
                || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            event.accepted = true
            openMenuFromKeyboard()
        }
    }

    implicitHeight: layout.implicitHeight + 20
    radius: 10
    color: isSelected ? Theme.alpha(Theme.accent, 0.11) : Theme.white(0.035)
    border.width: keyboardFocus ? 2 : 1
    border.color: keyboardFocus ? Theme.focusRing
                : isSelected ? Theme.alpha(Theme.accent, 0.45) : Theme.white(0.07)

    MouseArea {
        id: rowMouse
        objectName: "rowMouseArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton)
                contextMenu.popup(rowMouse, mouse.x, mouse.y)
            else if (row.isActionable && !row.isBusy)
                row.toggleSelect()
        }
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12

        KButton {
            id: checkbox
            objectName: "rowCheckbox"
            kind: "plain"
            symbol: !row.isActionable ? "minus.square" : row.isSelected ? "checkmark.square.fill" : "square"
            symbolSize: 16
            symbolBold: true
            symbolColor: !row.isActionable ? Theme.alpha(Theme.secondary, 0.35 * Theme.secondary.a)
                       : row.isSelected ? Theme.accent : Theme.secondary
            enabled: row.isActionable && !row.isBusy
            opacity: 1
            helpText: row.status === "legacyAU" ? qsTr("Legacy Carbon .rsrc Audio Unit cannot be auto-wrapped")
                    : row.status === "vaultMissing" ? qsTr("The original is not in the Vault (a drive that is not connected?)")
                    : qsTr("Select plugin")
            onClicked: row.toggleSelect()
        }

        Item {
            Layout.preferredWidth: 54
            Layout.preferredHeight: formatBadge.implicitHeight
            CapsuleBadge {
                id: formatBadge
                objectName: "formatBadge"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width)
                text: row.displayFormat
                fontSize: 10.5
                monospaced: true
                foreground: row.formatColor
                fill: Theme.alpha(row.formatColor, 0.14)
                stroke: Theme.alpha(row.formatColor, 0.35)
                strokeWidth: 0.7
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 3
            // The name comes first; the version (capped in length) and then the vendor get
            // what room is left, eliding, and are left out when too little is left.
            Item {
                id: firstLine
                Layout.fillWidth: true
                implicitHeight: nameText.implicitHeight
                readonly property real gap: 6
                readonly property real versionCap: 110
                readonly property real shortest: 28
                readonly property real nameWidth: Math.min(nameText.implicitWidth, width)
                readonly property real rest: width - nameWidth - gap
                readonly property real versionWidth: row.version === "" ? 0
                    : Math.max(0, Math.min(versionText.implicitWidth, versionCap, rest))
                readonly property bool versionShown: row.version !== ""
                    && versionWidth >= Math.min(shortest, versionText.implicitWidth)
                readonly property real vendorWidth: row.vendor === "" ? 0
                    : Math.max(0, Math.min(vendorText.implicitWidth,
                                           rest - (versionShown ? versionWidth + gap : 0)))
                Row {
                    spacing: firstLine.gap
                    Text {
                        id: nameText
                        objectName: "rowName"
                        width: firstLine.nameWidth
                        text: row.name
                        textFormat: Text.PlainText
                        color: Theme.primary
                        font.pointSize: Theme.pt(13.5)
                        font.weight: Font.DemiBold
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                    Text {
                        id: vendorText
                        objectName: "rowVendor"
                        anchors.verticalCenter: nameText.verticalCenter
                        visible: row.vendor !== ""
                                 && firstLine.vendorWidth >= Math.min(firstLine.shortest, implicitWidth)
                        width: firstLine.vendorWidth
                        text: row.vendor
                        textFormat: Text.PlainText
                        color: Theme.secondary
                        font.pointSize: Theme.pt(11.5)
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                    Text {
                        id: versionText
                        objectName: "rowVersion"
                        anchors.verticalCenter: nameText.verticalCenter
                        visible: firstLine.versionShown
                        width: firstLine.versionWidth
                        text: "v" + row.version
                        textFormat: Text.PlainText
                        color: Theme.tertiary
                        font.pointSize: Theme.pt(10.5)
                        font.family: Theme.monospace
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                }
            }
            Text {
                objectName: "rowPath"
                Layout.fillWidth: true
                text: row.originalPath
                textFormat: Text.PlainText
                color: Theme.secondary
                font.pointSize: Theme.pt(11)
                font.family: Theme.monospace
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
        }

        Item { Layout.minimumWidth: 10 }

        CapsuleBadge {
            objectName: "statusBadge"
            text: row.statusText
            symbol: row.status === "ready" ? "cpu" : row.status === "bridged" ? "checkmark.shield.fill"
                                                                             : "exclamationmark.triangle.fill"
            fontSize: 11
            fontWeight: row.status === "bridged" ? Font.DemiBold : Font.Medium
            foreground: row.status === "ready" ? Theme.secondary
                      : row.status === "bridged" ? Theme.systemGreen : Theme.systemOrange
            fill: row.status === "ready" ? Theme.white(0.06)
                : row.status === "bridged" ? Theme.alpha(Theme.systemGreen, 0.14)
                : Theme.alpha(Theme.systemOrange, 0.14)
        }

        Row {
            spacing: 6
            KButton {
                id: folderButton
                objectName: "rowFolderButton"
                anchors.verticalCenter: parent.verticalCenter
                kind: "borderless"
                symbol: "folder"
                symbolSize: 12
                foreground: Theme.secondary
                helpText: qsTr("Reveal in Finder")
                onClicked: row.revealFolder()
            }
            KButton {
                id: bridgeButton
                objectName: "rowBridgeButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: row.status === "ready"
                kind: "prominent"
                controlSize: "small"
                text: qsTr("Bridge")
                enabled: !row.isBusy
                onClicked: row.bridge()
            }
            KButton {
                id: restoreButton
                objectName: "rowRestoreButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: row.status === "bridged"
                kind: "bordered"
                controlSize: "small"
                text: qsTr("Restore")
                enabled: !row.isBusy
                onClicked: row.restore()
            }
        }
    }

    Menu {
        id: contextMenu
        objectName: "rowContextMenu"
        width: 290
        font.pointSize: Theme.pt(Theme.menuText)
        Instantiator {
            model: row.menuEntries
            delegate: MenuItem {
                required property var modelData
                text: modelData[0]
                onTriggered: row.act(modelData[1])
                Keys.onReturnPressed: triggered()
                Keys.onEnterPressed: triggered()
            }
            onObjectAdded: (index, object) => contextMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => contextMenu.removeItem(object)
        }
    }
}
