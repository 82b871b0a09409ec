// The inventory workspace, its rows and pills: list states, pills, search and action row,
// banner, controls bar, dock, restore-all confirmation, row controls and context menu.
import QtQuick
import QtTest

ManagerTestCase {
    name: "Inventory"

    function plugin(id, name, format, status, extra) {
        const p = harness.plugin(id, name, format, status, "Fernhill Audio")
        for (const k in extra || {})
            p[k] = extra[k]
        return p
    }

    // 2 ready VST 2, 1 ready AU, 2 bridged (VST 3, AU), 2 legacy AU.
    function inventory() {
        return harness.report([
            plugin("r1", "Orchard Pad", "vst2", "ready"),
            plugin("r2", "Harbor Delay", "vst2", "ready"),
            plugin("r3", "Lantern Verb", "au", "ready"),
            plugin("b1", "Meadow EQ", "vst3", "bridged", { vaultPath: "", wrapperPath: "" }),
            plugin("b2", "Copper Echo", "au", "bridged", {
                vaultPath: "/Users/me/Library/Application Support/Kelvarine/Vault/AU/Copper Echo.component" }),
            plugin("l1", "Old Mill Verb", "au", "legacy_au", { hasVst2Counterpart: true }),
            plugin("l2", "Tin Roof Chorus", "au", "legacy_au", { vendor: "", version: "" })
        ])
    }

    function open(scenario) {
        openWindow(inventory(), scenario)
        waitIdle()
    }

    // The row of a plug-in, scrolled into view (the list builds rows lazily).
    function row(id) {
        const list = find("pluginList")
        for (let i = 0; i < list.count; ++i) {
            list.positionViewAtIndex(i, ListView.Contain)
            const item = list.itemAtIndex(i)
            if (item && item.itemId === id) {
                waitForRendering(window.contentItem)
                return item
            }
        }
        fail("no row for " + id)
    }

    function test_listStates() {
        openWindow(harness.report([]), { scan: [{ gate: "first" }, {}] })
        tryVerify(() => harness.atGate("first"))
        verify(shown("scanningPlaceholder"))
        verify(!shown("emptyState") && !shown("pluginListSection"))
        verify(!shown("bottomDock"))
        shot("inventory-first-scan")
        harness.release("first")
        waitIdle()
        verify(shown("emptyState"))
        compare(find("emptyState").title, "No Matching Intel Plug-Ins")
        compare(find("emptyState").symbol, "waveform.path.ecg")
        compare(find("emptyState").description,
                "All plugins matching this filter are either already native Apple Silicon or hidden by search.")
        verify(!shown("bottomDock"))
        shot("inventory-empty")
        section("vault")
        compare(find("emptyState").title, "No Vaulted Plug-Ins Yet")
        compare(find("emptyState").symbol, "externaldrive")
        compare(find("emptyState").description,
                "When you bridge a plugin with Vault backup enabled, the original Intel binary appears here so you can restore it anytime.")
        shot("inventory-vault-empty")

        // A rescan with plug-ins listed keeps the list.
        section("all")
        harness.setInventory(inventory())
        controller.startScan()
        waitIdle()
        verify(shown("pluginListSection"))
        harness.setScenario({ scan: [{ gate: "again" }] })
        controller.startScan()
        tryVerify(() => harness.atGate("again"))
        verify(shown("pluginListSection"))
        verify(!shown("scanningPlaceholder"))
        compare(find("rescanButton").text, "Scanning\u2026")
        verify(!find("rescanButton").enabled && !find("folderButton").enabled)
        harness.release("again")
        waitIdle()
    }

    function test_failedFirstScanShowsTheEmptyState() {
        openWindow(harness.report([]), { scan: [{ exit: 1, stderr: "" }] })
        waitIdle()
        verify(shown("emptyState"))
        verify(shown("statusBanner"))
        compare(find("bannerText").text, "CLI scan failed")
        compare(find("bannerSymbol", find("statusBanner")).name, "exclamationmark.octagon.fill")
        // It says the scan failed, not that every plug-in is native or hidden by search.
        compare(find("emptyState").title, "Scan Failed")
        compare(find("emptyState").symbol, "exclamationmark.triangle")
        compare(find("emptyState").description,
                "The last scan did not finish, so this list may be incomplete. The reason is in the activity log (Logs); Re-Scan to try again.")
        section("vault")
        compare(find("emptyState").title, "Scan Failed")
        shot("inventory-scan-failed")
        // A scan that works brings the usual empty state back.
        harness.setScenario({})
        controller.startScan()
        waitIdle()
        compare(find("emptyState").title, "No Vaulted Plug-Ins Yet")
        section("all")
        compare(find("emptyState").title, "No Matching Intel Plug-Ins")
    }

    function test_pills() {
        open()
        const ready = find("pill_ready"), bridged = find("pill_bridged")
        const legacy = find("pill_legacy"), rack = find("pill_rack")
        compare([ready.value, ready.title], ["3", "Ready to Bridge"])
        compare([bridged.value, bridged.title], ["2", "Bridged KLX"])
        compare([legacy.value, legacy.title], ["2", "Legacy AU (.rsrc)"])
        compare([rack.value, rack.title], ["Not Installed", "Rack Plug-Ins"])
        compare(ready.helpText, "Click to show only plugins ready to bridge")
        compare(bridged.helpText, "Click to show only bridged KLX plugins")
        compare(legacy.helpText, "Click to show only legacy Carbon .rsrc Audio Units")
        compare(rack.helpText, "Open DAW Rack Plug-Ins setup")
        compare([ready.icon, bridged.icon, legacy.icon, rack.icon],
                ["cpu", "checkmark.shield.fill", "exclamationmark.triangle", "rectangle.stack.fill"])

        click(ready)
        compare(controller.statusFilter, "ready")
        verify(ready.isSelected && !bridged.isSelected)
        compare(find("shownCount").text, "3 shown")
        verify(shown("filterChip"))
        compare(find("filterChip").text, "Filter: Ready to Bridge")
        compare(find("filterChip").helpText, "Clear category filter")
        shot("inventory-filtered")
        click(ready)
        compare(controller.statusFilter, "")
        compare(find("shownCount").text, "7 shown")
        verify(!shown("filterChip"))

        section("vst2")
        click(legacy)
        compare(controller.selectedSection, "all")
        compare(controller.statusFilter, "legacyAU")
        click("filterChip")
        compare(controller.statusFilter, "")

        click(rack)
        compare(controller.selectedSection, "rack")
    }

    function test_rackPillWhenInstalled() {
        const inv = inventory()
        for (const k of ["hostAppInstalled", "rackVst2Installed", "rackVst2FxInstalled", "rackAuInstalled"])
            inv.rackStatus[k] = true
        openWindow(inv)
        waitIdle()
        compare(find("pill_rack").value, "Installed")
        compare(String(find("pill_rack").tint), "#bf5af2")
    }

    function test_search() {
        open()
        const field = find("searchField")
        verify(!shown("searchClearButton"))
        mouseClick(field)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Space)
        compare(controller.searchText, "  ")
        verify(shown("searchClearButton"))
        compare(find("shownCount").text, "7 shown")
        field.text = "  LANTERN "
        compare(controller.searchText, "  LANTERN ")
        compare(find("shownCount").text, "1 shown")
        field.text = "fernhill"
        compare(find("shownCount").text, "6 shown") // one has no vendor
        field.text = "zzz"
        verify(shown("emptyState"))
        compare(find("emptyState").title, "No Matching Intel Plug-Ins")
        click("searchClearButton")
        compare(controller.searchText, "")
        compare(field.text, "")
        compare(field.placeholderText, "Search Intel plugins by name, vendor, or path\u2026")
    }

    function test_actionRow_data() {
        return [
            { tag: "all", section: "all", filter: "", legacy: true, selectReady: true, restoreAll: false },
            { tag: "au", section: "au", filter: "", legacy: true, selectReady: true, restoreAll: false },
            { tag: "vst2", section: "vst2", filter: "", legacy: false, selectReady: true, restoreAll: false },
            { tag: "vault", section: "vault", filter: "", legacy: false, selectReady: false, restoreAll: true },
            { tag: "all, ready", section: "all", filter: "ready", legacy: false, selectReady: true, restoreAll: false },
            { tag: "all, bridged", section: "all", filter: "bridged", legacy: false, selectReady: false, restoreAll: true },
            { tag: "au, legacy", section: "au", filter: "legacyAU", legacy: false, selectReady: false, restoreAll: false }
        ]
    }
    function test_actionRow(data) {
        open()
        section(data.section)
        controller.statusFilter = data.filter
        waitForRendering(window.contentItem)
        compare(shown("legacyToggle"), data.legacy, "legacy toggle")
        compare(shown("selectAllReadyButton"), data.selectReady, "Select All Ready")
        compare(shown("restoreAllButton"), data.restoreAll, "Restore All")
        verify(shown("folderButton") && shown("rescanButton"))
        if (data.restoreAll)
            compare(find("restoreAllButton").text, "Restore All\u2026")
        if (data.legacy) {
            compare(find("legacyToggle").text, "Show Legacy .rsrc AUs")
            click("legacyToggle")
            verify(!controller.showLegacyAU)
        }
    }

    function test_legacyFilterHidesTheDock() {
        open()
        click("pill_legacy")
        verify(shown("pluginListSection"))
        compare(find("shownCount").text, "2 shown")
        verify(!shown("bottomDock"))
        verify(!shown("legacyToggle") && !shown("selectAllReadyButton"))
    }

    function test_restoreAllIsAbsentWithoutBridged() {
        openWindow(harness.report([plugin("r1", "Orchard Pad", "vst2", "ready")]))
        waitIdle()
        section("vault")
        verify(!shown("restoreAllButton"))
    }

    function test_selectAllReadyAndSelection() {
        open()
        const selectReady = find("selectAllReadyButton")
        compare(selectReady.text, "Select All Ready")
        verify(selectReady.enabled)
        click(row("b1"))
        click(selectReady)
        compare(controller.selectedCount, 4)
        compare(find("selectionSummary").text, "4 selected")
        verify(shown("selectionClearButton"))
        compare(find("restoreSelectedButton").text, "Restore Selected (1)")
        verify(shown("restoreSelectedButton") && find("restoreSelectedButton").kind === "default")
        compare(find("bridgeSelectedButton").text, "Bridge Selected (3)")
        shot("inventory-selection")

        // A selection made in vst2 still counts after moving to vst3; the dock counts drop.
        section("vst2")
        compare(find("bridgeSelectedButton").text, "Bridge Selected (2)")
        section("vst3")
        compare(find("selectionSummary").text, "4 selected")
        compare(find("bridgeSelectedButton").text, "Bridge Selected (0)")
        verify(!find("bridgeSelectedButton").enabled)
        compare(find("restoreSelectedButton").text, "Restore Selected (1)")
        click("selectionClearButton")
        compare(controller.selectedCount, 0)
        verify(!shown("selectionSummary"))

        // No ready item in view: Select All Ready is disabled.
        verify(!find("selectAllReadyButton").enabled)
    }

    function test_selectAllControl() {
        open()
        const all = find("selectAllButton")
        compare(all.text, "Select All")
        compare(all.helpText, "Select or deselect all actionable plugins currently shown in the list")
        click(all)
        compare(controller.selectedCount, 5)
        compare(all.text, "Deselect All")
        click(all)
        compare(controller.selectedCount, 0)
        click("pill_legacy")
        verify(!find("selectAllButton").enabled)
    }

    function test_folderButtonAndPicker() {
        open()
        const button = find("folderButton")
        compare(button.text, "Add Folder\u2026")
        click(button)
        tryVerify(() => harness.chooser.pending)
        const dialog = findChild(window, "folderDialog")
        verify(dialog !== null)
        tryVerify(() => dialog.visible)
        compare(dialog.title, "Select Custom VST2 / VST3 / Audio Unit Folder")
        compare(dialog.acceptLabel, "Add Location")
        const folder = harness.makeFolder("Studio Drive/Plug Ins")
        dialog.selectedFolder = "file://" + folder
        dialog.accept()
        waitIdle()
        compare(harness.calls()[1], ["add-dir", folder, "--format", "all", "--json"])
        compare(find("bannerText").text, "Added custom folder and re-scanned: " + folder)

        const inv = inventory()
        inv.customDirs = [{ path: "/a", format: "all" }, { path: "/b", format: "au" },
                          { path: "/c", format: "vst3" }]
        harness.setInventory(inv)
        controller.startScan()
        waitIdle()
        compare(button.text, "Folders (3)")

        // Cancelling runs nothing.
        const before = harness.calls().length
        click(button)
        tryVerify(() => dialog.visible)
        dialog.reject()
        tryVerify(() => !harness.chooser.pending)
        compare(harness.calls().length, before)
    }

    function test_banner() {
        open()
        verify(!shown("statusBanner"))
        controller.setBanner("Bridged 2 plugin(s) into KLX format. Rescan plug-ins in your DAW (Option+Rescan in Ableton).", false)
        verify(shown("statusBanner"))
        compare(find("bannerSymbol", find("statusBanner")).name, "checkmark.circle.fill")
        shot("inventory-banner")
        controller.setBanner("Bridged 1, failed 1: Harbor Delay: wrapper template missing", true)
        compare(find("bannerText").text, "Bridged 1, failed 1: Harbor Delay: wrapper template missing")
        compare(find("bannerSymbol", find("statusBanner")).name, "exclamationmark.octagon.fill")
        shot("inventory-banner-error")
        click("bannerDismissButton")
        verify(!controller.hasStatusBanner)
        verify(!shown("statusBanner"))
    }

    function test_dockForms() {
        open()
        const bridge = find("bridgeSelectedButton"), restore = find("restoreSelectedButton")
        const toggle = find("vaultToggle")
        verify(shown("bottomDock"))
        verify(toggle.checked)
        click(toggle)
        verify(!controller.moveOriginalToVault)
        click(toggle)
        verify(controller.moveOriginalToVault)
        verify(shown("bridgeSelectedButton") && !shown("restoreSelectedButton"))
        compare(bridge.symbol, "bolt.shield.fill")

        section("vault")
        verify(!shown("bridgeSelectedButton"))
        verify(shown("restoreSelectedButton"))
        compare(restore.kind, "prominent")
        compare(restore.symbol, "arrow.uturn.backward.circle.fill")
        compare(restore.text, "Restore Selected (0)")
        verify(!restore.enabled)
        click(row("b2"))
        compare(restore.text, "Restore Selected (1)")
        verify(restore.enabled)
        shot("inventory-vault")
    }

    function test_bridgeRunShowsProgress() {
        open({ "install-host": [{ gate: "host" }], wrap: [{ gate: "w1" }, {}] })
        click(row("r1"))
        click(row("r3"))
        click("bridgeSelectedButton")
        tryVerify(() => harness.atGate("host"))
        verify(shown("dockProgress"))
        verify(!shown("vaultToggle"))
        compare(find("progressTitle").text, "Installing Rosetta 2 Host Runtime\u2026")
        verify(find("progressBar").indeterminate)
        // Every row is busy; the folder button and the context menu still respond.
        verify(!find("rowCheckbox", row("r2")).enabled)
        verify(!find("rowBridgeButton", row("r2")).enabled)
        verify(!find("rowRestoreButton", row("b2")).enabled)
        verify(find("rowFolderButton", row("r2")).enabled)
        click(row("r2"))
        compare(controller.selectedCount, 2)
        verify(!find("selectAllButton").enabled && !find("selectAllReadyButton").enabled)
        verify(!find("rescanButton").enabled && !find("folderButton").enabled)
        harness.release("host")
        tryVerify(() => harness.atGate("w1"))
        compare(find("progressTitle").text, "Bridging 1 of 2: Orchard Pad (VST2)")
        verify(find("progressBar").indeterminate)
        shot("inventory-bridging")
        harness.release("w1")
        waitIdle()
        verify(!shown("dockProgress"))
        compare(find("bannerText").text,
                "Bridged 2 plugin(s) into KLX format. Rescan plug-ins in your DAW (Option+Rescan in Ableton).")
        compare(find("pill_bridged").value, "4")
        compare(harness.calls().map(c => c[0]), ["scan", "install-host", "wrap", "wrap", "scan"])
    }

    function test_restoreAllConfirmation() {
        open()
        section("vault")
        const dialog = find("inventoryWorkspace").restoreAllDialog
        verify(dialog !== null)
        verify(!dialog.visible)
        click("restoreAllButton")
        tryVerify(() => dialog.opened)
        compare(dialog.title, "Restore All Original Plug-Ins?")
        compare(dialog.message, "All shadow KLX wrappers will be removed and original Intel VST2, VST3, and Audio Unit bundles will be moved back to their original locations.")
        const cancel = findChild(dialog, "restoreAllCancelButton")
        const confirm = findChild(dialog, "restoreAllConfirmButton")
        compare(cancel.text, "Cancel")
        compare(confirm.text, "Restore All (2)")
        verify(confirm.destructive)
        shot("inventory-restore-all")
        mouseClick(cancel)
        tryVerify(() => !dialog.visible)
        verify(!find("inventoryWorkspace").confirmRestoreAll)
        compare(harness.calls().length, 1)

        click("restoreAllButton")
        tryVerify(() => dialog.opened)
        mouseClick(confirm)
        tryVerify(() => !dialog.visible)
        waitIdle()
        compare(harness.calls()[1], ["unwrap", "--json"])
        compare(find("bannerText").text, "Restored all Vaulted originals and removed shadow wrappers.")
        verify(!find("inventoryWorkspace").confirmRestoreAll)
    }

    function test_rowControls_data() {
        return [
            { tag: "ready", id: "r1", checkbox: "square", enabled: true, tip: "Select plugin",
              badge: "x86_64 Ready", badgeSymbol: "cpu", bridge: true, restore: false },
            { tag: "bridged", id: "b2", checkbox: "square", enabled: true, tip: "Select plugin",
              badge: "KLX Bridged", badgeSymbol: "checkmark.shield.fill", bridge: false, restore: true },
            { tag: "legacy with VST2", id: "l1", checkbox: "minus.square", enabled: false,
              tip: "Legacy Carbon .rsrc Audio Unit cannot be auto-wrapped",
              badge: "Legacy .rsrc (Use VST2)", badgeSymbol: "exclamationmark.triangle.fill",
              bridge: false, restore: false },
            { tag: "legacy alone", id: "l2", checkbox: "minus.square", enabled: false,
              tip: "Legacy Carbon .rsrc Audio Unit cannot be auto-wrapped",
              badge: "Legacy .rsrc AU", badgeSymbol: "exclamationmark.triangle.fill",
              bridge: false, restore: false }
        ]
    }
    function test_rowControls(data) {
        open()
        const r = row(data.id)
        const box = find("rowCheckbox", r)
        compare(box.symbol, data.checkbox)
        compare(box.enabled, data.enabled)
        compare(box.helpText, data.tip)
        compare(find("statusBadge", r).text, data.badge)
        compare(find("statusBadge", r).symbol, data.badgeSymbol)
        compare(shown("rowBridgeButton", r), data.bridge)
        compare(shown("rowRestoreButton", r), data.restore)
        compare(find("rowFolderButton", r).helpText, "Reveal in Finder")
        // A click on the row toggles an actionable item only.
        click(r)
        compare(controller.isSelected(data.id), data.enabled)
        if (data.enabled) {
            compare(find("rowCheckbox", r).symbol, "checkmark.square.fill")
            verify(r.isSelected)
            click(find("rowCheckbox", r))
            verify(!controller.isSelected(data.id))
        }
    }

    function test_rowTexts() {
        const inv = harness.report([
            plugin("x", "Odd One", "aufx", "ready", { version: "2.1" }),
            plugin("y", "Plain", "vst2", "ready", { vendor: "", version: "" })
        ])
        openWindow(inv)
        waitIdle()
        const odd = row("x")
        compare(find("formatBadge", odd).text, "AUFX")
        compare(String(find("formatBadge", odd).foreground), "#0a84ff")
        compare(find("rowVersion", odd).text, "v2.1")
        verify(shown("rowVendor", odd))
        const plain = row("y")
        compare(find("rowName", plain).text, "Plain")
        verify(!shown("rowVendor", plain) && !shown("rowVersion", plain))
        compare(String(find("formatBadge", plain).foreground), "#64d2ff")
        compare(find("rowPath", plain).text, "/Library/Audio/Plug-Ins/VST/Plain.vst")
    }

    function test_rowReveal() {
        const folder = harness.makeFolder("Vault/Copper Echo.component")
        const inv = inventory()
        inv.plugins[4].vaultPath = folder
        inv.plugins[4].wrapperPath = harness.makeFolder("Copper Echo (KLX).component")
        inv.plugins[0].originalPath = harness.makeFolder("Orchard Pad.vst")
        inv.plugins[3].originalPath = harness.makeFolder("Meadow EQ.vst3")
        openWindow(inv)
        waitIdle()
        click(find("rowFolderButton", row("r1")))
        click(find("rowFolderButton", row("b2")))   // the wrapper
        click(find("rowFolderButton", row("b1")))   // no wrapper: the original
        compare(harness.revealed(), [inv.plugins[0].originalPath, inv.plugins[4].wrapperPath,
                                     inv.plugins[3].originalPath])
    }

    function test_contextMenu_data() {
        return [
            { tag: "ready", id: "r1", entries: ["Bridge Plug-In", "Show Original / Location in Finder"] },
            { tag: "bridged with wrapper", id: "b2",
              entries: ["Restore Original from Vault", "Show Wrapper in Finder", "Show Original / Location in Finder"] },
            { tag: "bridged without wrapper", id: "b1",
              entries: ["Restore Original from Vault", "Show Original / Location in Finder"] },
            { tag: "legacy", id: "l1", entries: ["Show Original / Location in Finder"] }
        ]
    }
    function test_contextMenu(data) {
        open()
        const r = row(data.id)
        mouseClick(r, 4, 4, Qt.RightButton)
        const menu = findChild(r, "rowContextMenu")
        tryVerify(() => menu.opened)
        const texts = []
        for (let i = 0; i < menu.count; ++i)
            texts.push(menu.itemAt(i).text)
        compare(texts, data.entries)
        if (data.tag === "bridged with wrapper")
            shot("inventory-context-menu")
        mouseClick(menu.itemAt(0))
        tryVerify(() => !menu.visible)
        waitIdle()
        const commands = harness.calls().map(c => c[0])
        if (data.tag === "ready")
            compare(commands.slice(1, 3), ["install-host", "wrap"])
        else if (data.tag.startsWith("bridged"))
            compare(harness.calls()[1], ["unwrap", "--path", r.originalPath, "--json"])
        else
            compare(commands, ["scan"])
    }

    // ---- texts that keep the reason in view ----------------------------------------------

    // A bridge that fails for a plug-in with a long name: the banner keeps the reason whole
    // in its two lines and shortens the name; a short name is shown whole.
    function test_bannerKeepsTheReason_data() {
        const longName = ("Hyperdimensional Harmonic Convolution Reverb Workstation With A Name That Goes On "
                          + "\u97f3\u97ff\u30b9\u30da\u30af\u30c8\u30e9\u30eb Edition ").repeat(2).trim()
        return [
            { tag: "long name, 940 wide", name: longName, width: 940, shortened: true },
            { tag: "long name, 1120 wide", name: longName, width: 1120, shortened: true },
            { tag: "short name", name: "Harbor Delay", width: 940, shortened: false }
        ]
    }
    function test_bannerKeepsTheReason(data) {
        const reason = "the wrapper template KelvarineVst2Wrapper.vst is missing from the Runtime folder of this build"
        openWindow(harness.report([plugin("r1", data.name, "vst2", "ready")]),
                   { "install-host": [{}], wrap: [{ exit: 1, stderr: reason + "\n" }] })
        window.width = data.width
        waitIdle()
        controller.startBridge("r1")
        waitIdle()
        const whole = "Bridged 0, failed 1: " + data.name + ": " + reason
        compare(controller.statusBanner, whole)
        const banner = find("bannerText")
        waitForRendering(window.contentItem)
        verify(banner.lineCount <= 2, banner.lineCount + " lines")
        verify(!banner.truncated, "the banner's end is not cut: " + banner.text)
        verify(banner.text.endsWith(": " + reason), banner.text)
        verify(banner.text.startsWith("Bridged 0, failed 1: " + data.name.slice(0, 12)), banner.text)
        compare(banner.nameShortened, data.shortened)
        if (!data.shortened)
            compare(banner.text, whole)
        if (data.tag === "long name, 940 wide")
            shot("inventory-banner-long-name")
    }

    // A host's reason names the plug-in's path twice: the banner shortens the paths (keeping
    // their ends) and the name, and the reason's end stays in view.
    function test_bannerShortensThePathsInTheReason_data() {
        const longName = ("Hyperdimensional Harmonic Convolution Reverb Workstation With A Name That Goes On "
                          + "\u97f3\u97ff\u30b9\u30da\u30af\u30c8\u30e9\u30eb Edition ").repeat(2).trim()
        return [
            { tag: "long name, 940 wide", name: longName, width: 940, nameShortened: true },
            { tag: "long name, 1120 wide", name: longName, width: 1120, nameShortened: true },
            { tag: "short name, 940 wide", name: "Plugins VST3 Collection 2026", width: 940, nameShortened: false }
        ]
    }
    function test_bannerShortensThePathsInTheReason(data) {
        const p = plugin("r1", data.name, "vst2", "ready")
        const end = "cannot open shared object file: No such file or directory"
        const reason = "KelvarineHost cannot read " + p.originalPath + ": dlopen failed: " + p.originalPath
                       + "/Contents/MacOS/" + data.name + ": " + end
        openWindow(harness.report([p]), { "install-host": [{}], wrap: [{ exit: 1, stderr: reason + "\n" }] })
        window.width = data.width
        waitIdle()
        controller.startBridge("r1")
        waitIdle()
        compare(controller.statusBanner, "Bridged 0, failed 1: " + data.name + ": " + reason)
        const banner = find("bannerText")
        waitForRendering(window.contentItem)
        verify(banner.lineCount <= 2, banner.lineCount + " lines")
        verify(!banner.truncated, "the banner's end is not cut: " + banner.text)
        verify(banner.text.endsWith(": " + end), banner.text)
        verify(banner.text.indexOf(": KelvarineHost cannot read \u2026") > 0, "the paths are shortened: " + banner.text)
        verify(banner.text.startsWith("Bridged 0, failed 1: " + data.name.slice(0, 12)), banner.text)
        compare(banner.text.startsWith("Bridged 0, failed 1: " + data.name + ": "), !data.nameShortened,
                "the name is shortened only when the paths at their shortest leave no room: " + banner.text)
        if (data.tag === "long name, 940 wide")
            shot("inventory-banner-host-reason")
    }

    // ---- keyboard ------------------------------------------------------------------------

    function focusByTab(item) {
        window.requestActivate()
        tryVerify(() => window.active)
        item.forceActiveFocus(Qt.TabFocusReason)
        verify(item.activeFocus)
    }

    // Return and Enter press the focused button, as Space does.
    function test_enterPressesTheFocusedButton_data() {
        return [
            { tag: "Return", key: Qt.Key_Return },
            { tag: "Enter", key: Qt.Key_Enter },
            { tag: "Space", key: Qt.Key_Space }
        ]
    }
    function test_enterPressesTheFocusedButton(data) {
        open()
        focusByTab(find("selectAllReadyButton"))
        keyClick(data.key)
        compare(controller.selectedCount, 3)
        focusByTab(find("selectionClearButton"))
        keyClick(data.key)
        compare(controller.selectedCount, 0)
        focusByTab(find("pill_bridged"))
        keyClick(data.key)
        compare(controller.statusFilter, "bridged")
    }

    // The restore-all confirmation opens with Cancel focused: Return cancels; Tab moves to
    // the destructive button, whose Return restores.
    function test_restoreAllConfirmationKeyboard() {
        open()
        section("vault")
        const dialog = find("inventoryWorkspace").restoreAllDialog
        focusByTab(find("restoreAllButton"))
        keyClick(Qt.Key_Return)
        tryVerify(() => dialog.opened)
        const cancel = findChild(dialog, "restoreAllCancelButton")
        const confirm = findChild(dialog, "restoreAllConfirmButton")
        tryVerify(() => cancel.activeFocus)
        verify(cancel.visualFocus, "Cancel shows that it has the focus")
        keyClick(Qt.Key_Return)
        tryVerify(() => !dialog.visible)
        compare(harness.calls().length, 1)

        click("restoreAllButton")
        tryVerify(() => dialog.opened)
        tryVerify(() => cancel.activeFocus)
        keyClick(Qt.Key_Tab)
        verify(confirm.activeFocus)
        keyClick(Qt.Key_Enter)
        tryVerify(() => !dialog.visible)
        waitIdle()
        compare(harness.calls()[1], ["unwrap", "--json"])
    }

    // A row's context menu from the keyboard (Menu key, Shift+F10) at the focused control,
    // its first entry current; the arrows move, Return runs the entry, Escape closes.
    function test_contextMenuFromTheKeyboard_data() {
        return [
            { tag: "Menu key on the checkbox", id: "r1", control: "rowCheckbox", key: Qt.Key_Menu, modifiers: Qt.NoModifier },
            { tag: "Shift+F10 on Bridge", id: "r1", control: "rowBridgeButton", key: Qt.Key_F10, modifiers: Qt.ShiftModifier },
            { tag: "Menu key on a legacy row's folder button", id: "l1", control: "rowFolderButton", key: Qt.Key_Menu, modifiers: Qt.NoModifier }
        ]
    }
    function test_contextMenuFromTheKeyboard(data) {
        const inv = inventory()
        inv.plugins[0].originalPath = harness.makeFolder("Orchard Pad.vst")
        inv.plugins[5].originalPath = harness.makeFolder("Old Mill Verb.component")
        openWindow(inv)
        waitIdle()
        const r = row(data.id)
        const control = find(data.control, r)
        focusByTab(control)
        const menu = findChild(r, "rowContextMenu")
        keyClick(Qt.Key_F10)   // F10 alone opens nothing
        verify(!menu.visible)
        keyClick(data.key, data.modifiers)
        tryVerify(() => menu.opened)
        compare(menu.currentIndex, 0)
        // Under the control, moved left only as far as the window's edge asks.
        const at = control.mapToItem(window.contentItem, 0, control.height)
        const m = menu.contentItem.mapToItem(window.contentItem, 0, 0)
        verify(Math.abs(m.y - at.y) < 12 && m.x <= at.x + 12
               && (m.x >= at.x - 12 || m.x + menu.width >= window.width - 12),
               "the menu opens at the control: " + m.x + "," + m.y + " for " + at.x + "," + at.y)
        if (data.tag.startsWith("Menu key on the"))
            shot("inventory-context-menu-keyboard")
        keyClick(Qt.Key_Escape)
        tryVerify(() => !menu.visible)
        compare(harness.calls().length, 1)

        keyClick(data.key, data.modifiers)
        tryVerify(() => menu.opened)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Up)
        if (data.id === "l1") {
            keyClick(Qt.Key_Return)    // its one entry: reveal the original
            tryVerify(() => !menu.visible)
            compare(harness.revealed(), [r.originalPath])
        } else {
            keyClick(Qt.Key_Down)      // the last entry: reveal the original
            keyClick(Qt.Key_Return)
            tryVerify(() => !menu.visible)
            compare(harness.revealed(), [r.originalPath])
            focusByTab(control)
            keyClick(data.key, data.modifiers)
            tryVerify(() => menu.opened)
            keyClick(Qt.Key_Enter)     // the first: bridge
            tryVerify(() => !menu.visible)
            waitIdle()
            compare(harness.calls().map(c => c[0]).slice(1, 3), ["install-host", "wrap"])
        }
    }

    // Escape in the search field clears the search; in an empty field it does nothing more.
    function test_escapeClearsTheSearch() {
        open()
        const field = find("searchField")
        window.requestActivate()
        mouseClick(field)
        keyClick(Qt.Key_E)
        keyClick(Qt.Key_C)
        compare(controller.searchText, "ec")
        keyClick(Qt.Key_Escape)
        compare(controller.searchText, "")
        compare(field.text, "")
        verify(field.activeFocus, "the field keeps the focus")
        keyClick(Qt.Key_Escape)
        compare(controller.searchText, "")
    }

    // After a search the list shows its first matches from the top.
    function test_searchScrollsToTheTop() {
        const plugins = []
        for (let i = 0; i < 500; ++i)
            plugins.push(plugin("p" + i, "Plug-In Number " + i, "vst2", "ready"))
        openWindow(harness.report(plugins))
        waitIdle()
        const list = find("pluginList")
        list.positionViewAtEnd()
        waitForRendering(window.contentItem)
        verify(!list.atYBeginning)
        find("searchField").text = "Number 4"
        compare(find("shownCount").text, "111 shown")
        tryVerify(() => list.atYBeginning, 5000, "the list is at its top: contentY " + list.contentY)
        waitForRendering(window.contentItem)
        compare(list.itemAtIndex(0).itemId, "p4")
        verify(list.itemAtIndex(0).y - list.contentY >= 0, "the first match is in view")
        list.positionViewAtEnd()
        find("searchField").text = ""
        tryVerify(() => list.atYBeginning, 5000, "the list is at its top after the search is cleared")
    }

    // After a search is typed and cleared, Tab goes through the rows in the list's order.
    function test_tabFollowsTheListAfterASearch() {
        open()
        const field = find("searchField")
        window.requestActivate()
        tryVerify(() => window.active)
        mouseClick(field)
        for (const key of [Qt.Key_T, Qt.Key_I, Qt.Key_N])
            keyClick(key)
        compare(find("shownCount").text, "1 shown")
        keyClick(Qt.Key_Escape)
        compare(find("shownCount").text, "7 shown")
        waitForRendering(window.contentItem)
        const list = find("pluginList")
        const expected = []
        for (let i = 0; i < list.count; ++i)
            expected.push(list.itemAtIndex(i).itemId)
        compare(expected, ["r1", "r2", "r3", "b1", "b2", "l1", "l2"])
        focusByTab(find("rowCheckbox", row("r1")))
        list.positionViewAtBeginning()
        const visited = ["r1"]
        for (let i = 0; i < 40 && visited.length < expected.length; ++i) {
            keyClick(Qt.Key_Tab)
            waitForRendering(window.contentItem)
            let item = window.activeFocusItem
            while (item && item.itemId === undefined)
                item = item.parent
            if (!item)
                break
            if (visited[visited.length - 1] !== item.itemId)
                visited.push(item.itemId)
        }
        compare(visited, expected)
    }

    // The search field's clear button does not change the header's height.
    function test_headerKeepsItsHeightWithTheClearButton() {
        open()
        const header = find("headerSection")
        const height = header.height
        find("searchField").text = "Orchard"
        waitForRendering(window.contentItem)
        verify(find("searchClearButton").visible)
        compare(header.height, height)
    }

    // The confirmation's message starts where its title starts.
    function test_restoreAllTextLinesUpWithItsTitle() {
        open()
        section("vault")
        const dialog = find("inventoryWorkspace").restoreAllDialog
        click("restoreAllButton")
        tryVerify(() => dialog.opened)
        const title = dialog.header.mapToItem(null, dialog.header.leftPadding, 0)
        const message = dialog.contentItem.mapToItem(null, 0, 0)
        compare(message.x, title.x)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !dialog.visible)
    }

    // An emoji in a plug-in's name is drawn in colour, not as a box.
    function test_emojiInANameIsDrawn() {
        openWindow(harness.report([plugin("e1", "\u{1F525} Fire Drive", "vst2", "ready")]))
        waitIdle()
        const name = find("rowName", row("e1"))
        const at = name.mapToItem(window.contentItem, 0, 0)
        const emoji = Qt.rect(at.x, at.y, name.height * 1.2, name.height)
        verify(harness.strongestColour(window, emoji) > 0.4,
               "the emoji is drawn in colour: " + harness.strongestColour(window, emoji))
        shot("inventory-emoji")
    }
}
