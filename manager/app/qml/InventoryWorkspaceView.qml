// The inventory workspace: summary pills, the search and action row and the result banner,
// the plug-in list in its three states, the bottom dock with the progress, the Vault option
// and the bulk buttons, and the restore-all confirmation.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Kelvarine.Support

Item {
    id: workspace
    objectName: "inventoryWorkspace"

    required property var controller
    property bool confirmRestoreAll: false
    readonly property alias restoreAllDialog: restoreAllDialog

    readonly property var c: controller
    readonly property int visibleCount: c.visiblePlugins.count
    readonly property bool restoreForm: c.statusFilter === "bridged" || c.selectedSection === "vault"
    readonly property string listState: c.isScanning && c.plugins.count === 0 ? "scanning"
                                      : visibleCount > 0 ? "list" : "empty"
    readonly property bool dockShown: c.isProcessing || (visibleCount > 0 && c.statusFilter !== "legacyAU")

    // The rows in the list's order among its content's children, which Tab follows: the
    // list adds a row it makes (after a search, say) wherever it makes it.
    function orderRowsForTab() {
        TabOrder.sortChildren(pluginList.contentItem, "rowIndex")
    }

    // Scrolls the list to its top, the margin above the first row included.
    function showFirstRows() {
        pluginList.positionViewAtBeginning()
        pluginList.contentY = pluginList.originY - pluginList.topMargin
    }

    function categoryName(kind) {
        return kind === "ready" ? qsTr("Ready to Bridge")
             : kind === "bridged" ? qsTr("Bridged KLX")
             : kind === "legacyAU" ? qsTr("Legacy AU (.rsrc)") : ""
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // ---- header --------------------------------------------------------------------
        ColumnLayout {
            id: headerSection
            objectName: "headerSection"
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                SummaryPill {
                    objectName: "pill_ready"
                    Layout.fillWidth: true
                    title: workspace.categoryName("ready")
                    value: String(workspace.c.readyCount)
                    icon: "cpu"
                    tint: Theme.systemCyan
                    isSelected: workspace.c.statusFilter === "ready"
                    hasAction: true
                    helpText: qsTr("Click to show only plugins ready to bridge")
                    onActivated: workspace.c.toggleStatusFilter("ready")
                }
                SummaryPill {
                    objectName: "pill_bridged"
                    Layout.fillWidth: true
                    title: workspace.categoryName("bridged")
                    value: String(workspace.c.bridgedCount)
                    icon: "checkmark.shield.fill"
                    tint: Theme.systemGreen
                    isSelected: workspace.c.statusFilter === "bridged"
                    hasAction: true
                    helpText: qsTr("Click to show only bridged KLX plugins")
                    onActivated: workspace.c.toggleStatusFilter("bridged")
                }
                SummaryPill {
                    objectName: "pill_legacy"
                    Layout.fillWidth: true
                    title: workspace.categoryName("legacyAU")
                    value: String(workspace.c.legacyCount)
                    icon: "exclamationmark.triangle"
                    tint: Theme.systemOrange
                    isSelected: workspace.c.statusFilter === "legacyAU"
                    hasAction: true
                    helpText: qsTr("Click to show only legacy Carbon .rsrc Audio Units")
                    onActivated: workspace.c.toggleStatusFilter("legacyAU")
                }
                SummaryPill {
                    objectName: "pill_rack"
                    Layout.fillWidth: true
                    readonly property bool installed: workspace.c.rackStatus.allRackInstalled
                    title: qsTr("Rack Plug-Ins")
                    value: installed ? qsTr("Installed") : qsTr("Not Installed")
                    icon: "rectangle.stack.fill"
                    tint: installed ? Theme.systemPurple : Theme.secondary
                    isSelected: workspace.c.selectedSection === "rack"
                    hasAction: true
                    helpText: qsTr("Open DAW Rack Plug-Ins setup")
                    onActivated: workspace.c.selectedSection = "rack"
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                Rectangle {
                    objectName: "searchBox"
                    Layout.fillWidth: true
                    implicitHeight: searchRow.implicitHeight + 14
                    radius: 8
                    color: Theme.white(0.06)
                    border.color: Theme.white(0.08)
                    border.width: 1
                    FocusRing {
                        visible: search.activeFocus
                        radius: 10
                    }
                    RowLayout {
                        id: searchRow
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 6
                        Symbol {
                            name: "magnifyingglass"
                            size: 13
                            color: Theme.secondary
                        }
                        TextField {
                            id: search
                            objectName: "searchField"
                            Layout.fillWidth: true
                            placeholderText: qsTr("Search Intel plugins by name, vendor, or path\u2026")
                            placeholderTextColor: Theme.tertiary
                            // Two-way: the field edits searchText and follows its changes.
                            Component.onCompleted: text = workspace.c.searchText
                            onTextChanged: if (text !== workspace.c.searchText) workspace.c.searchText = text
                            Connections {
                                target: workspace.c
                                function onSearchTextChanged() {
                                    if (search.text !== workspace.c.searchText)
                                        search.text = workspace.c.searchText
                                    // The first matches come into view, once the list
                                    // holds them.
                                    Qt.callLater(workspace.showFirstRows)
                                }
                            }
                            // Escape clears the search (and does nothing more when it is empty).
                            Keys.onEscapePressed: (event) => {
                                event.accepted = text !== ""
                                if (event.accepted)
                                    workspace.c.searchText = ""
                            }
                            color: Theme.primary
                            font.pointSize: Theme.pt(13)
                            padding: 0
                            background: Item {}
                        }
                        KButton {
                            objectName: "searchClearButton"
                            // No taller than the field: the box keeps its height.
                            Layout.preferredHeight: search.implicitHeight
                            visible: workspace.c.searchText !== ""
                            kind: "plain"
                            symbol: "xmark.circle.fill"
                            symbolSize: 13
                            foreground: Theme.secondary
                            onClicked: workspace.c.searchText = ""
                        }
                    }
                }
                KCheckBox {
                    objectName: "legacyToggle"
                    visible: workspace.c.statusFilter === ""
                             && (workspace.c.selectedSection === "all" || workspace.c.selectedSection === "au")
                    text: qsTr("Show Legacy .rsrc AUs")
                    fontSize: 12
                    checked: workspace.c.showLegacyAU
                    onToggled: workspace.c.showLegacyAU = checked
                }
                KButton {
                    objectName: "selectAllReadyButton"
                    visible: workspace.c.selectedSection !== "vault"
                             && workspace.c.statusFilter !== "bridged" && workspace.c.statusFilter !== "legacyAU"
                    controlSize: "small"
                    text: qsTr("Select All Ready")
                    enabled: !workspace.c.isProcessing && workspace.c.visibleReadyCount > 0
                    onClicked: workspace.c.selectAllReadyInView()
                }
                KButton {
                    objectName: "restoreAllButton"
                    visible: workspace.restoreForm && workspace.c.bridgedCount > 0
                    controlSize: "small"
                    destructive: true
                    text: qsTr("Restore All\u2026")
                    enabled: !workspace.c.isProcessing
                    onClicked: workspace.confirmRestoreAll = true
                }
                KButton {
                    objectName: "folderButton"
                    controlSize: "small"
                    symbol: "folder.badge.plus"
                    text: workspace.c.customDirs.count === 0 ? qsTr("Add Folder\u2026")
                                                             : Theme.count(qsTr("Folders (%lld)"), workspace.c.customDirs.count)
                    enabled: !workspace.c.isScanning && !workspace.c.isProcessing
                    onClicked: workspace.c.startPickAndAddCustomFolder("all")
                }
                KButton {
                    objectName: "rescanButton"
                    kind: "prominent"
                    controlSize: "small"
                    symbol: "arrow.clockwise"
                    text: workspace.c.isScanning ? qsTr("Scanning\u2026") : qsTr("Re-Scan")
                    enabled: !workspace.c.isScanning && !workspace.c.isProcessing
                    onClicked: workspace.c.startScan()
                }
            }

            Rectangle {
                objectName: "statusBanner"
                visible: workspace.c.hasStatusBanner
                Layout.fillWidth: true
                implicitHeight: bannerRow.implicitHeight + 16
                radius: 8
                color: Theme.alpha(workspace.c.bannerIsError ? Theme.systemRed : Theme.systemGreen, 0.12)
                RowLayout {
                    id: bannerRow
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 8
                    Symbol {
                        objectName: "bannerSymbol"
                        name: workspace.c.bannerIsError ? "exclamationmark.octagon.fill" : "checkmark.circle.fill"
                        size: 14
                        color: workspace.c.bannerIsError ? Theme.systemRed : Theme.systemGreen
                    }
                    BannerText {
                        objectName: "bannerText"
                        Layout.fillWidth: true
                        message: workspace.c.bannerText
                        nameStart: workspace.c.bannerNameStart
                        nameLength: workspace.c.bannerNameLength
                        pathSpans: workspace.c.bannerPathSpans
                    }
                    KButton {
                        objectName: "bannerDismissButton"
                        kind: "plain"
                        symbol: "xmark"
                        symbolSize: 10.5
                        symbolBold: true
                        foreground: Theme.secondary
                        onClicked: workspace.c.dismissBanner()
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.white(0.12 * 0.4)
        }

        // ---- list section --------------------------------------------------------------
        Item {
            id: listSection
            objectName: "listSection"
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                objectName: "scanningPlaceholder"
                visible: workspace.listState === "scanning"
                anchors.centerIn: parent
                spacing: 12
                KBusyIndicator {
                    objectName: "scanSpinner"
                    anchors.horizontalCenter: parent.horizontalCenter
                    running: parent.visible
                }
                Text {
                    text: qsTr("Scanning installed VST2, VST3 & Audio Units\u2026")
                    color: Theme.secondary
                    font.pointSize: Theme.pt(13)
                }
            }

            ColumnLayout {
                objectName: "pluginListSection"
                visible: workspace.listState === "list"
                anchors.fill: parent
                spacing: 0

                Rectangle {
                    objectName: "listControlsBar"
                    Layout.fillWidth: true
                    implicitHeight: controls.implicitHeight + 16
                    color: Theme.white(0.02)
                    RowLayout {
                        id: controls
                        anchors.fill: parent
                        anchors.leftMargin: 30
                        anchors.rightMargin: 30
                        spacing: 12
                        KButton {
                            id: selectAll
                            objectName: "selectAllButton"
                            kind: "bordered"
                            controlSize: "small"
                            readonly property bool all: workspace.c.allVisibleSelected
                            text: all ? qsTr("Deselect All") : qsTr("Select All")
                            helpText: qsTr("Select or deselect all actionable plugins currently shown in the list")
                            enabled: !workspace.c.isProcessing && workspace.c.selectableVisibleCount > 0
                            onClicked: workspace.c.toggleSelectAllInView()
                            contentItem: Row {
                                spacing: 7
                                Symbol {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: selectAll.all ? "checkmark.square.fill" : "square"
                                    size: 14
                                    bold: true
                                    color: selectAll.all ? Theme.accent : Theme.secondary
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: selectAll.text
                                    color: Theme.primary
                                    font.pointSize: Theme.pt(12)
                                    font.weight: Font.Medium
                                }
                            }
                        }
                        Text {
                            objectName: "shownCount"
                            text: Theme.count(qsTr("%lld shown"), workspace.visibleCount)
                            color: Theme.secondary
                            font.pointSize: Theme.pt(11.5)
                        }
                        KButton {
                            id: chip
                            objectName: "filterChip"
                            visible: workspace.c.statusFilter !== ""
                            kind: "plain"
                            text: qsTr("Filter: ") + workspace.categoryName(workspace.c.statusFilter)
                            helpText: qsTr("Clear category filter")
                            onClicked: workspace.c.statusFilter = ""
                            contentItem: Rectangle {
                                implicitWidth: chipRow.implicitWidth + 16
                                implicitHeight: chipRow.implicitHeight + 6
                                radius: height / 2
                                color: Theme.alpha(Theme.accent, 0.16)
                                Row {
                                    id: chipRow
                                    anchors.centerIn: parent
                                    spacing: 4
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: chip.text
                                        color: Theme.primary
                                        font.pointSize: Theme.pt(11)
                                        font.weight: Font.Medium
                                    }
                                    Symbol {
                                        anchors.verticalCenter: parent.verticalCenter
                                        name: "xmark.circle.fill"
                                        size: 10.5
                                        color: Theme.secondary
                                    }
                                }
                            }
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            objectName: "selectionSummary"
                            visible: workspace.c.selectedVisibleCount >= 1 || workspace.c.selectedCount > 0
                            text: Theme.count(qsTr("%lld selected"), workspace.c.selectedCount)
                            color: Theme.secondary
                            font.pointSize: Theme.pt(11.5)
                            font.weight: Font.Medium
                        }
                        KButton {
                            objectName: "selectionClearButton"
                            visible: workspace.c.selectedVisibleCount >= 1 || workspace.c.selectedCount > 0
                            controlSize: "mini"
                            text: qsTr("Clear")
                            onClicked: workspace.c.clearSelection()
                        }
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Theme.white(0.12 * 0.25)
                }
                ListView {
                    id: pluginList
                    objectName: "pluginList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 8
                    topMargin: 16
                    bottomMargin: 16
                    leftMargin: 16
                    rightMargin: 16
                    model: workspace.c.visiblePlugins
                    boundsBehavior: Flickable.StopAtBounds
                    reuseItems: true
                    ScrollBar.vertical: KScrollBar {
                        objectName: "pluginScrollBar"
                        policy: ScrollBar.AlwaysOn
                    }

                    delegate: PluginRowView {
                        required property var model
                        required property int index
                        readonly property int rowIndex: index
                        onRowIndexChanged: Qt.callLater(workspace.orderRowsForTab)
                        Component.onCompleted: Qt.callLater(workspace.orderRowsForTab)
                        objectName: "pluginRow_" + model.itemId
                        width: ListView.view.width - 32
                        itemId: model.itemId
                        name: model.name
                        vendor: model.vendor
                        version: model.version
                        format: model.format
                        displayFormat: model.displayFormat
                        status: model.status
                        originalPath: model.shownPath
                        wrapperPath: model.wrapperPath
                        hasVst2Counterpart: model.hasVst2Counterpart
                        isSelected: model.isSelected
                        isBusy: workspace.c.isProcessing
                        onToggleSelect: workspace.c.toggleSelection(itemId)
                        onBridge: workspace.c.startBridge(itemId)
                        onRestore: workspace.c.startRestore(itemId)
                        onRevealOriginal: workspace.c.revealInFinder(model.vaultPath !== "" ? model.vaultPath
                                                                                          : model.originalPath)
                        onRevealWrapper: workspace.c.revealInFinder(model.wrapperPath)
                        // A row reached with the keyboard scrolls into view.
                        onKeyboardFocusChanged: if (keyboardFocus)
                                                    ListView.view.positionViewAtIndex(index, ListView.Contain)
                    }
                }
            }

            Column {
                objectName: "emptyState"
                visible: workspace.listState === "empty"
                // After a scan that failed, nothing here can say what is installed.
                readonly property bool failed: workspace.c.lastScanFailed
                readonly property bool vault: workspace.c.selectedSection === "vault"
                readonly property string title: failed ? qsTr("Scan Failed")
                                              : vault ? qsTr("No Vaulted Plug-Ins Yet")
                                                      : qsTr("No Matching Intel Plug-Ins")
                readonly property string symbol: failed ? "exclamationmark.triangle"
                                               : vault ? "externaldrive" : "waveform.path.ecg"
                readonly property string description: failed
                    ? qsTr("The last scan did not finish, so this list may be incomplete. The reason is in the activity log (Logs); Re-Scan to try again.")
                    : vault
                    ? qsTr("When you bridge a plugin with Vault backup enabled, the original Intel binary appears here so you can restore it anytime.")
                    : qsTr("All plugins matching this filter are either already native Apple Silicon or hidden by search.")
                anchors.centerIn: parent
                width: Math.min(parent.width - 60, 420)
                spacing: 10
                Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: parent.symbol
                    size: 38
                    color: Theme.secondary
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: parent.title
                    color: Theme.primary
                    font.pointSize: Theme.pt(17)
                    font.bold: true
                    wrapMode: Text.Wrap
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: parent.description
                    color: Theme.secondary
                    font.pointSize: Theme.pt(12.5)
                    wrapMode: Text.Wrap
                }
            }
        }

        // ---- bottom dock ---------------------------------------------------------------
        Rectangle {
            visible: workspace.dockShown
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.white(0.12 * 0.4)
        }
        Rectangle {
            id: bottomDockBar
            objectName: "bottomDock"
            visible: workspace.dockShown
            Layout.fillWidth: true
            implicitHeight: Math.max(dockIdle.implicitHeight, dockBusy.implicitHeight) + 24
            color: Qt.rgba(0, 0, 0, 0.22)

            ColumnLayout {
                id: dockBusy
                objectName: "dockProgress"
                visible: workspace.c.isProcessing
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 4
                Text {
                    objectName: "progressTitle"
                    Layout.fillWidth: true
                    text: workspace.c.progressTitle
                    textFormat: Text.PlainText
                    color: Theme.primary
                    font.pointSize: Theme.pt(12)
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                KProgressBar {
                    objectName: "progressBar"
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    value: workspace.c.progressValue
                    indeterminate: workspace.c.progressValue <= 0
                }
            }

            RowLayout {
                id: dockIdle
                visible: !workspace.c.isProcessing
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 14

                // The toggle gives way to the buttons: its texts elide, the buttons keep
                // their size.
                KCheckBox {
                    id: vaultToggle
                    objectName: "vaultToggle"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 140
                    Layout.maximumWidth: implicitWidth
                    text: qsTr("Move original Intel plugins to Vault")
                    checked: workspace.c.moveOriginalToVault
                    onToggled: workspace.c.moveOriginalToVault = checked
                    label: ColumnLayout {
                        spacing: 1
                        Text {
                            objectName: "vaultToggleTitle"
                            Layout.fillWidth: true
                            text: vaultToggle.text
                            color: Theme.primary
                            font.pointSize: Theme.pt(12.5)
                            font.weight: Font.Medium
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "vaultToggleSubtitle"
                            Layout.fillWidth: true
                            text: qsTr("Keeps unmodified originals safely backed up and prevents duplicate DAW entries")
                            color: Theme.secondary
                            font.pointSize: Theme.pt(10.5)
                            elide: Text.ElideRight
                        }
                    }
                }
                Item { Layout.fillWidth: true }
                KButton {
                    objectName: "restoreSelectedButton"
                    visible: workspace.restoreForm || workspace.c.selectedBridgedCount > 0
                    kind: workspace.restoreForm ? "prominent" : "default"
                    controlSize: "large"
                    symbol: workspace.restoreForm ? "arrow.uturn.backward.circle.fill" : ""
                    text: Theme.count(qsTr("Restore Selected (%lld)"), workspace.c.selectedBridgedCount)
                    enabled: !workspace.restoreForm || workspace.c.selectedBridgedCount > 0
                    onClicked: workspace.c.startRestoreSelected()
                }
                KButton {
                    objectName: "bridgeSelectedButton"
                    visible: !workspace.restoreForm
                    kind: "prominent"
                    controlSize: "large"
                    symbol: "bolt.shield.fill"
                    text: Theme.count(qsTr("Bridge Selected (%lld)"), workspace.c.selectedReadyCount)
                    enabled: workspace.c.selectedReadyCount > 0
                    onClicked: workspace.c.startBridgeSelected()
                }
            }
        }
    }

    // ---- restore-all confirmation ------------------------------------------------------
    onConfirmRestoreAllChanged: {
        if (confirmRestoreAll)
            restoreAllDialog.open()
    }
    Dialog {
        id: restoreAllDialog
        objectName: "restoreAllDialog"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: 400
        // The message lines up with the title.
        leftPadding: 18
        rightPadding: 18
        modal: true
        closePolicy: Popup.CloseOnEscape
        title: qsTr("Restore All Original Plug-Ins?")
        readonly property string message: qsTr("All shadow KLX wrappers will be removed and original Intel VST2, VST3, and Audio Unit bundles will be moved back to their original locations.")
        onClosed: workspace.confirmRestoreAll = false
        // Cancel has the focus first: Return (or Space) on it cancels, Tab moves to the
        // destructive button.
        onOpened: restoreAllCancel.forceActiveFocus(Qt.TabFocusReason)

        background: Rectangle {
            radius: 12
            color: "#2c2c2e"
            border.color: Theme.white(0.12)
        }
        header: Text {
            text: restoreAllDialog.title
            color: Theme.primary
            font.pointSize: Theme.pt(14)
            font.bold: true
            padding: 18
            bottomPadding: 4
            wrapMode: Text.Wrap
        }
        contentItem: Text {
            text: restoreAllDialog.message
            color: Theme.secondary
            font.pointSize: Theme.pt(12.5)
            wrapMode: Text.Wrap
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            KButton {
                id: restoreAllCancel
                objectName: "restoreAllCancelButton"
                Layout.bottomMargin: 16
                text: qsTr("Cancel")
                onClicked: restoreAllDialog.close()
            }
            KButton {
                objectName: "restoreAllConfirmButton"
                Layout.bottomMargin: 16
                Layout.rightMargin: 16
                destructive: true
                text: Theme.count(qsTr("Restore All (%lld)"), workspace.c.bridgedCount)
                onClicked: {
                    restoreAllDialog.close()
                    workspace.c.startRestoreAll()
                }
            }
        }
    }
}
