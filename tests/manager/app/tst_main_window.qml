// The main window: title and sizes, the sidebar with its counts and footer, the section
// change rule, the toolbar, the activity-log drawer and the first scan.
import QtQuick
import QtTest

ManagerTestCase {
    name: "MainWindow"

    function mixedInventory() {
        const plugins = []
        for (let i = 0; i < 3; ++i)
            plugins.push(harness.plugin("r" + i, "Ready " + i, i === 0 ? "au" : "vst2", "ready", "Acme"))
        for (let i = 0; i < 2; ++i)
            plugins.push(harness.plugin("b" + i, "Bridged " + i, "vst3", "bridged", "Acme"))
        for (let i = 0; i < 4; ++i)
            plugins.push(harness.plugin("l" + i, "Legacy " + i, "au", "legacy_au", "Old"))
        return harness.report(plugins)
    }

    function test_windowAndFirstScan() {
        openWindow(mixedInventory())
        compare(window.title, "Kelvarine by Dunmorrow")
        compare(window.width, 1120)
        compare(window.height, 740)
        compare(window.minimumWidth, 940)
        compare(window.minimumHeight, 620)
        waitIdle()
        compare(harness.calls(), [["scan", "--format", "all", "--json"]])
        compare(controller.plugins.count, 9)
    }

    function test_sidebarCounts() {
        const inv = mixedInventory()
        inv.customDirs = [{ path: "/Volumes/X", format: "all" }]
        openWindow(inv)
        waitIdle()
        const expected = { all: "5", vst2: "2", au: "1", vst3: "2", vault: "2", locations: "1" }
        for (const key in expected) {
            const row = find("sidebarRow_" + key)
            verify(row.badgeVisible, key + " has a badge")
            compare(row.badgeText, expected[key], key)
        }
        verify(!find("sidebarRow_rack").badgeVisible)
        shot("window-inventory")
    }

    function test_emptyInventoryShowsNoBadges() {
        openWindow(harness.report([]))
        waitIdle()
        for (const key of ["all", "vst2", "au", "vst3", "vault", "locations", "rack"])
            verify(!find("sidebarRow_" + key).badgeVisible, key)
        const inv = harness.report([])
        inv.customDirs = [{ path: "/a", format: "vst2" }]
        harness.setInventory(inv)
        controller.startScan()
        waitIdle()
        verify(find("sidebarRow_locations").badgeVisible)
        verify(!find("sidebarRow_all").badgeVisible)
    }

    function test_sidebarSelectsSections() {
        openWindow(mixedInventory())
        waitIdle()
        const titles = ["All Plug-Ins", "VST2 Plug-Ins", "Audio Units", "VST3 Plug-Ins",
                        "Vault & Restore", "Plug-In Locations", "DAW Rack Plug-Ins"]
        const list = find("sidebarList")
        compare(list.count, 7)
        for (let i = 0; i < 7; ++i)
            compare(list.itemAtIndex(i).model.title, titles[i])
        click("sidebarRow_vault")
        compare(controller.selectedSection, "vault")
        verify(shown("inventoryWorkspace"))
        click("sidebarRow_rack")
        verify(shown("rackPage"))
        click("sidebarRow_locations")
        verify(shown("locationsPage"))
        click("sidebarRow_all")
        verify(shown("inventoryWorkspace"))
    }

    function test_sectionChangeRule_data() {
        return [
            { tag: "legacy, to vst2", filter: "legacyAU", to: "vst2", after: "" },
            { tag: "legacy, to vst3", filter: "legacyAU", to: "vst3", after: "" },
            { tag: "legacy, to au", filter: "legacyAU", to: "au", after: "legacyAU" },
            { tag: "legacy, to all", filter: "legacyAU", to: "all", after: "legacyAU" },
            { tag: "ready, to vst3", filter: "ready", to: "vst3", after: "ready" },
            { tag: "bridged, to vst2", filter: "bridged", to: "vst2", after: "bridged" },
            { tag: "bridged, to vault", filter: "bridged", to: "vault", after: "" },
            { tag: "ready, to locations", filter: "ready", to: "locations", after: "" },
            { tag: "ready, to rack", filter: "ready", to: "rack", after: "" }
        ]
    }
    function test_sectionChangeRule(data) {
        openWindow(mixedInventory())
        waitIdle()
        controller.selectedSection = data.to === "all" ? "au" : "all"
        controller.statusFilter = data.filter
        click("sidebarRow_" + data.to)
        compare(controller.selectedSection, data.to)
        compare(controller.statusFilter, data.after)
    }

    function test_toolbar() {
        const inv = mixedInventory()
        openWindow(inv, { scan: [{ gate: "first" }, {}] })
        tryVerify(() => harness.atGate("first"))
        const scanButton = find("toolbarScanButton")
        const addButton = find("toolbarAddFolderButton")
        compare(scanButton.text, "Scanning\u2026")
        verify(!scanButton.enabled)
        verify(!addButton.enabled)
        compare(addButton.text, "Add Folder\u2026")
        shot("window-first-scan")
        harness.release("first")
        waitIdle()
        compare(scanButton.text, "Re-Scan")
        verify(scanButton.enabled && addButton.enabled)

        // A bridge run: both disabled, the scan button reads Re-Scan.
        harness.setScenario({ wrap: [{ gate: "w" }] })
        controller.startBridge("r1")
        tryVerify(() => harness.atGate("w"))
        compare(scanButton.text, "Re-Scan")
        verify(!scanButton.enabled && !addButton.enabled)
        harness.release("w")
        waitIdle()

        const rack = find("toolbarRackButton")
        compare(rack.text, "Setup Rack Plug-Ins")
        compare(rack.symbol, "rectangle.stack.badge.plus")
        click(rack)
        compare(controller.selectedSection, "rack")
        verify(rack.enabled)

        click(scanButton)
        tryVerify(() => harness.calls().length === 4)
        waitIdle()
    }

    function test_rackButtonAndHostStatus_data() {
        return [
            { tag: "all installed", host: true, racks: true, label: "Rack Ready",
              symbol: "checkmark.circle", status: "Rosetta Host Ready" },
            { tag: "host missing", host: false, racks: true, label: "Setup Rack Plug-Ins",
              symbol: "rectangle.stack.badge.plus", status: "Host Pending" },
            { tag: "racks missing", host: true, racks: false, label: "Setup Rack Plug-Ins",
              symbol: "rectangle.stack.badge.plus", status: "Rosetta Host Ready" }
        ]
    }
    function test_rackButtonAndHostStatus(data) {
        const inv = harness.report([])
        inv.rackStatus.hostAppInstalled = data.host
        inv.rackStatus.rackVst2Installed = data.racks
        inv.rackStatus.rackVst2FxInstalled = data.racks
        inv.rackStatus.rackAuInstalled = data.racks
        openWindow(inv)
        waitIdle()
        const rack = find("toolbarRackButton")
        compare(rack.text, data.label)
        compare(rack.symbol, data.symbol)
        compare(find("hostStatusText").text, data.status)
        compare(String(find("hostStatusDot").color), String(data.host ? "#32d74b" : "#ff9f0a"))
        click(rack)
        compare(controller.selectedSection, "rack")
    }

    function test_logoAndCaption() {
        openWindow(harness.report([]))
        tryVerify(() => find("sidebarLogo").visible)
        verify(find("sidebarLogo").width <= 142 && find("sidebarLogo").height <= 36)
        compare(find("sidebarCaption").text, "Kelvarine by Dunmorrow")
        cleanup()
        openWindow(harness.report([]), null, { noLogo: true })
        verify(!find("sidebarLogo").visible)
        verify(find("sidebarCaption").visible && find("hostStatusText").visible)
    }

    function test_activityLogDrawer() {
        openWindow(harness.report([harness.plugin("a", "Alpha", "vst2", "ready", "Acme")]))
        waitIdle()
        verify(!shown("activityLogDrawer"))
        click("toolbarLogsButton")
        verify(controller.showLogsDrawer)
        verify(shown("activityLogDrawer"))
        controller.appendLog("Failed to bridge Alpha: boom", true)
        const list = find("logList")
        tryCompare(list, "count", 2)
        waitForRendering(window.contentItem)
        const first = list.itemAtIndex(0)
        compare(first.messageText, "Failed to bridge Alpha: boom")
        compare(String(first.messageColor), "#ff453a")
        const second = list.itemAtIndex(1)
        compare(second.messageText, "Scanned 1 Intel plugin entries (1 ready, 0 bridged)")
        verify(String(second.messageColor) !== "#ff453a")
        shot("window-log-drawer")
        click("logClearButton")
        compare(controller.logs.count, 0)
        verify(shown("activityLogDrawer"))
        click("toolbarLogsButton")
        verify(!controller.showLogsDrawer)
        verify(!shown("activityLogDrawer"))
    }

    // ---- keyboard and focus ------------------------------------------------------------

    function descendants(item, out) {
        for (let i = 0; i < item.children.length; ++i) {
            out.push(item.children[i])
            descendants(item.children[i], out)
        }
        return out
    }

    // The focus ring drawn for an item: its own or that of its frame (up to three levels up).
    function focusRingShown(item) {
        for (let p = item, level = 0; p && level < 4; p = p.parent, ++level) {
            const ring = findChild(p, "focusRing")
            if (ring && ring.visible && ring.width > 0)
                return true
        }
        return false
    }

    function test_tabShowsWhereTheFocusIs() {
        openWindow(mixedInventory())
        waitIdle()
        window.requestActivate()
        tryVerify(() => window.active)
        const visited = []
        for (let i = 0; i < 60; ++i) {
            keyClick(Qt.Key_Tab)
            waitForRendering(window.contentItem)
            const item = window.activeFocusItem
            verify(item !== null, "Tab " + (i + 1) + " gives the focus to an item")
            const name = item.objectName !== "" ? item.objectName : String(item)
            verify(focusRingShown(item), "Tab " + (i + 1) + " shows a focus ring on " + name)
            if (visited.indexOf(name) >= 0 && name === visited[0])
                break
            visited.push(name)
            if (name === "rowCheckbox" && visited.indexOf(name) === visited.length - 1)
                shot("window-focus")
        }
        for (const name of ["sidebarRow_", "searchField", "pill_ready", "rowCheckbox", "rowBridgeButton", "vaultToggle"])
            verify(visited.some(v => v.startsWith(name)), "Tab reaches " + name + " (" + visited.join(", ") + ")")
    }

    function test_arrowKeysMoveThroughTheSidebar() {
        openWindow(mixedInventory())
        waitIdle()
        window.requestActivate()
        const list = find("sidebarList")
        list.forceActiveFocus()
        verify(list.activeFocus)
        verify(focusRingShown(list.currentItem), "the sidebar shows which row has the focus")
        const expected = ["vst2", "au", "vst3", "vault", "locations", "rack", "rack"]
        for (const key of expected) {
            keyClick(Qt.Key_Down)
            compare(controller.selectedSection, key)
        }
        keyClick(Qt.Key_Up)
        compare(controller.selectedSection, "locations")
        keyClick(Qt.Key_Home)
        compare(controller.selectedSection, "all")
        keyClick(Qt.Key_End)
        compare(controller.selectedSection, "rack")
    }

    // The folder dialog opens in the user's home, and its path bar can be read.
    function test_folderDialog() {
        // Bridged plug-ins come with an installed host, as the application has them.
        const inv = mixedInventory()
        inv.rackStatus.hostAppInstalled = true
        openWindow(inv)
        waitIdle()
        click("toolbarAddFolderButton")
        const dialog = findChild(window, "folderDialog")
        tryVerify(() => dialog.opened)
        compare(String(dialog.currentFolder), "file://" + harness.homeDir)
        const bar = find("folderPathBar", dialog.contentItem)
        const crumbs = () => descendants(bar, []).filter(d => d.objectName === "folderCrumb" && d.visible)
        tryVerify(() => crumbs().length > 0)
        compare(crumbs()[crumbs().length - 1].folderName, harness.homeDir.split("/").pop())
        tryVerify(() => dialog.folderList.count === 3)
        waitForRendering(window.contentItem)
        shot("window-folder-dialog")
        const p = bar.mapToItem(window.contentItem, 0, 0)
        const background = harness.pixel(window, p.x + bar.width - 4, p.y + bar.height / 2)
        for (const crumb of crumbs()) {
            if (crumb.width <= 0)
                continue
            const c = crumb.mapToItem(window.contentItem, 0, 0)
            if (c.x + crumb.width < p.x || c.x > p.x + bar.width)
                continue
            const contrast = harness.strongestContrast(window, Qt.rect(c.x, c.y, crumb.width, crumb.height),
                                                       background)
            verify(contrast >= 4.5, "the path bar's \"" + crumb.folderName + "\" against "
                   + background + ": " + contrast.toFixed(2))
        }
        window.width = 940
        window.height = 620
        shot("window-folder-dialog-smallest")
        dialog.reject()
        tryVerify(() => !harness.chooser.pending)
    }

    // What "Add Location" adds: the folder the dialog shows, unless a subfolder in it was
    // picked. Opening a subfolder (a double click) picks nothing in it.
    function test_folderDialogAddsTheFolderItShows_data() {
        return [
            { tag: "home, nothing picked", open: [], pick: "", added: "" },
            { tag: "a subfolder opened, nothing picked", open: ["My Plugins"], pick: "", added: "/My Plugins" },
            { tag: "a subfolder picked", open: [], pick: "My Plugins", added: "/My Plugins" },
            { tag: "picked in an opened subfolder", open: ["My Plugins"], pick: "Extra",
              added: "/My Plugins/Extra" },
            { tag: "opened, then back up, nothing picked", open: ["My Plugins", ".."], pick: "", added: "" }
        ]
    }
    function test_folderDialogAddsTheFolderItShows(data) {
        openWindow(harness.report([]))
        waitIdle()
        click("toolbarAddFolderButton")
        const dialog = findChild(window, "folderDialog")
        tryVerify(() => dialog.opened)
        const entry = (name) => {
            tryVerify(() => findChild(dialog.contentItem, "folderEntry_" + name) !== null,
                      5000, "the dialog lists " + name)
            waitForRendering(window.contentItem)
            return findChild(dialog.contentItem, "folderEntry_" + name)
        }
        for (const name of data.open) {
            if (name === "..")
                click("folderUpButton", dialog.contentItem)
            else
                mouseDoubleClickSequence(entry(name))
            tryVerify(() => String(dialog.currentFolder).endsWith(name === ".." ? harness.homeDir : "/" + name))
        }
        if (data.pick !== "")
            mouseClick(entry(data.pick))
        waitForRendering(window.contentItem)
        if (data.tag === "picked in an opened subfolder")
            shot("window-folder-dialog-picked")
        click("folderAcceptButton", dialog.footer)
        waitIdle()
        const calls = harness.calls()
        compare(calls[calls.length - 2], ["add-dir", harness.homeDir + data.added, "--format", "all", "--json"])
    }

    // The dialog from the keyboard: the arrows pick and open, Return adds, Escape cancels.
    function test_folderDialogKeyboard() {
        openWindow(harness.report([]))
        waitIdle()
        window.requestActivate()
        click("toolbarAddFolderButton")
        const dialog = findChild(window, "folderDialog")
        tryVerify(() => dialog.opened)
        tryVerify(() => dialog.folderList.count === 3)
        verify(dialog.folderList.activeFocus, "the list has the focus")
        keyClick(Qt.Key_Escape)
        tryVerify(() => !dialog.visible)
        tryVerify(() => !harness.chooser.pending)
        compare(harness.calls().length, 1)

        click("toolbarAddFolderButton")
        tryVerify(() => dialog.opened)
        tryVerify(() => dialog.folderList.count === 3)
        compare(String(dialog.selectedFolder), "", "nothing is picked when it opens")
        keyClick(Qt.Key_Down)   // Library
        keyClick(Qt.Key_Down)   // My Plugins
        compare(String(dialog.selectedFolder), "file://" + harness.homeDir + "/My Plugins")
        keyClick(Qt.Key_Right)  // opens it
        tryCompare(dialog, "currentPath", harness.homeDir + "/My Plugins")
        compare(String(dialog.selectedFolder), "")
        tryVerify(() => dialog.folderList.count === 1)
        keyClick(Qt.Key_Left)   // back up
        tryCompare(dialog, "currentPath", harness.homeDir)
        tryVerify(() => dialog.folderList.count === 3)
        keyClick(Qt.Key_Down, Qt.ControlModifier)   // nothing picked: stays
        compare(dialog.currentPath, harness.homeDir)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Return)
        waitIdle()
        compare(harness.calls()[1], ["add-dir", harness.homeDir + "/Library", "--format", "all", "--json"])
    }

    function openFolderDialog() {
        click("toolbarAddFolderButton")
        const dialog = findChild(window, "folderDialog")
        tryVerify(() => dialog.opened)
        tryVerify(() => dialog.folderList.count > 0)
        waitForRendering(window.contentItem)
        return dialog
    }

    function folderEntry(dialog, name) {
        tryVerify(() => findChild(dialog.contentItem, "folderEntry_" + name) !== null, 5000,
                  "the dialog lists " + name)
        waitForRendering(window.contentItem)
        return findChild(dialog.contentItem, "folderEntry_" + name)
    }

    function visibleCrumbs(dialog) {
        const bar = find("folderPathBar", dialog.contentItem)
        return descendants(bar, []).filter(d => (d.objectName === "folderCrumb" || d.objectName === "folderCrumbEllipsis")
                                                && d.visible)
    }

    // A pick is undone by a click beside or below the entries, Up above the first entry, the
    // path bar's part of the folder shown and Ctrl+click on the picked entry: "Add Location"
    // then adds the folder shown.
    function test_folderDialogPickUndone_data() {
        return [
            { tag: "a click below the entries", undo: "below" },
            { tag: "a click beside an entry", undo: "beside" },
            { tag: "Up above the first entry", undo: "up" },
            { tag: "the folder shown in the path bar", undo: "crumb" },
            { tag: "Ctrl+click on the picked entry", undo: "ctrl" }
        ]
    }
    function test_folderDialogPickUndone(data) {
        openWindow(harness.report([]))
        waitIdle()
        window.requestActivate()
        const dialog = openFolderDialog()
        const library = folderEntry(dialog, "Library")
        mouseClick(library)
        compare(String(dialog.selectedFolder), "file://" + harness.homeDir + "/Library")
        const list = dialog.folderList
        if (data.undo === "below") {
            verify(list.contentHeight < list.height - 40, "room below the entries")
            mouseClick(list, list.width / 2, list.height - 12)
        } else if (data.undo === "beside") {
            const p = library.mapToItem(list, library.width, library.height / 2)
            verify(p.x + 4 < list.width, "room beside the entry")
            mouseClick(list, (p.x + list.width) / 2, p.y)
        } else if (data.undo === "up") {
            keyClick(Qt.Key_Up)
        } else if (data.undo === "crumb") {
            const crumbs = visibleCrumbs(dialog)
            const last = crumbs[crumbs.length - 1]
            compare(last.folderName, harness.homeDir.split("/").pop())
            mouseClick(last)
        } else {
            mouseClick(library, library.width / 2, library.height / 2, Qt.LeftButton, Qt.ControlModifier)
        }
        compare(String(dialog.selectedFolder), "", "nothing is picked")
        compare(dialog.currentPath, harness.homeDir)
        verify(!library.picked, "the entry is not drawn as picked")
        click("folderAcceptButton", dialog.footer)
        waitIdle()
        compare(harness.calls()[1], ["add-dir", harness.homeDir, "--format", "all", "--json"])
    }

    // Deep in a tree, the path bar shows the folder shown whole at its end, and "…" for the
    // parts it has no room for; a name wider than the bar goes on more lines.
    function test_folderDialogPathBarShowsTheFolderWhole_data() {
        const deep = "Studio/Production Sessions/Studio Plugins And Instruments/Third Party Vendors/"
        return [
            { tag: "940 wide", width: 940, height: 620, folder: deep + "Plugins VST3 Collection 2026" },
            { tag: "1024 wide", width: 1024, height: 768, folder: deep + "Plugins VST3 Collection 2026" },
            { tag: "1120 wide", width: 1120, height: 740, folder: deep + "Plugins VST3 Collection 2026" },
            { tag: "1920 wide", width: 1920, height: 1080, folder: deep + "Plugins VST3 Collection 2026" },
            { tag: "a name wider than the bar", width: 940, height: 620,
              folder: "Studio/" + "\u30d7\u30e9\u30b0\u30a4\u30f3 Plugins VST3 Collection 2026 With A Name That Goes On And On ".repeat(2).trim() }
        ]
    }
    function test_folderDialogPathBarShowsTheFolderWhole(data) {
        const path = harness.makeHomeFolder(data.folder)
        openWindow(harness.report([]))
        window.width = data.width
        window.height = data.height
        waitIdle()
        const dialog = openFolderDialog()
        dialog.goTo("file://" + path)
        tryCompare(dialog, "currentPath", path)
        const name = path.split("/").pop()
        const bar = find("folderPathBar", dialog.contentItem)
        let crumbs = []
        tryVerify(() => {
            crumbs = visibleCrumbs(dialog)
            return crumbs.length > 0 && crumbs[crumbs.length - 1].folderName === name
        }, 5000, "the path bar ends in the folder shown")
        waitForRendering(window.contentItem)
        const last = crumbs[crumbs.length - 1]
        compare(last.label.text, name)
        verify(!last.label.truncated, "the folder shown is not cut: " + last.label.text)
        const b = bar.mapToItem(window.contentItem, 0, 0)
        for (const crumb of crumbs) {
            const c = crumb.mapToItem(window.contentItem, 0, 0)
            verify(c.x >= b.x && c.x + crumb.width <= b.x + bar.width + 0.5,
                   "\"" + crumb.label.text + "\" lies inside the path bar")
            verify(c.y >= b.y && c.y + crumb.height <= b.y + bar.height + 0.5,
                   "\"" + crumb.label.text + "\" lies inside the path bar's height")
            verify(!crumb.label.truncated, "\"" + crumb.label.text + "\" is whole")
        }
        const ellipsis = crumbs.filter(c => c.objectName === "folderCrumbEllipsis")
        const parts = path.split("/").filter(p => p !== "").length
        const folders = crumbs.filter(c => c.objectName === "folderCrumb" && c.folderName !== "/")
        if (folders.length < parts)
            compare(ellipsis.length, 1, "\u2026 stands for the parts not shown")
        shot("window-folder-dialog-deep-" + data.width + (data.tag.startsWith("a name") ? "-long" : ""))
        if (ellipsis.length === 1) {
            // "…" opens the innermost folder it stands for, which then shows.
            const before = dialog.currentPath
            mouseClick(ellipsis[0])
            verify(dialog.currentPath.length < before.length && before.startsWith(dialog.currentPath + "/"),
                   "went to " + dialog.currentPath)
            tryVerify(() => visibleCrumbs(dialog).length > 0
                      && visibleCrumbs(dialog).pop().folderName === dialog.currentPath.split("/").pop())
        }
        dialog.reject()
        tryVerify(() => !harness.chooser.pending)
    }

    // A folder that cannot be listed says so in place of its list; an empty one says it has
    // no subfolders.
    function test_folderDialogSaysWhenAFolderCannotBeRead_data() {
        return [
            { tag: "a folder that is gone", folder: "Studio/Gone Folder", make: "none", says: "This folder cannot be read (No such file or directory)" },
            { tag: "a folder without permission", folder: "Studio/Locked Folder", make: "locked", says: "This folder cannot be read (Permission denied)" },
            { tag: "an empty folder", folder: "My Plugins/Extra", make: "plain", says: "No subfolders" }
        ]
    }
    function test_folderDialogSaysWhenAFolderCannotBeRead(data) {
        let path = harness.homeDir + "/" + data.folder
        if (data.make === "plain")
            harness.makeHomeFolder(data.folder)
        if (data.make === "locked") {
            path = harness.makeUnreadableHomeFolder(data.folder)
            if (path === "")
                skip("every folder can be read by this user")
        }
        openWindow(harness.report([]))
        waitIdle()
        const dialog = openFolderDialog()
        const note = find("folderListNoteText", dialog.contentItem)
        verify(!shown("folderListNote", dialog.contentItem), "the home folder lists its subfolders")
        dialog.goTo("file://" + path)
        tryCompare(dialog, "currentPath", path)
        tryVerify(() => shown("folderListNote", dialog.contentItem), 5000, "the dialog says why the list is empty")
        verify(note.text.startsWith(data.says), note.text)
        compare(dialog.folderList.count, 0)
        waitForRendering(window.contentItem)
        if (data.make === "none")
            shot("window-folder-dialog-unreadable")
        dialog.goUp()
        tryVerify(() => !shown("folderListNote", dialog.contentItem))
        harness.makeReadable(path)
        dialog.reject()
        tryVerify(() => !harness.chooser.pending)
    }
}
