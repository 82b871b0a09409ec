// The window's layout over window sizes and data: every button of the toolbar, the header
// and the dock lies inside the window and its bar, no primary label (a plug-in's name, an
// action's text) is cut before its first 12 characters, and every busy or progress
// indicator and the list's scroll bar stand out clearly from what lies behind them.
import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/kelvarine/manager"

ManagerTestCase {
    id: layoutCase
    name: "Layout"

    readonly property int keptCharacters: 12
    // The contrast ratio asked of a control's shape against its background.
    readonly property real shapeContrast: 3
    readonly property string errorLine: "Traceback (most recent call last): the back end wrote this line again and again to fill it\n"
    // About 50 MB of standard error.
    readonly property int errorRepeat: 50 * 1024 * 1024 / errorLine.length

    // Measures texts as the views draw them.
    Text { id: probe; visible: false; textFormat: Text.PlainText }
    // Qt's shared tooltip, the one every control's tooltip shows in.
    Item { id: tipProbe; readonly property var sharedTip: ToolTip.toolTip }

    // The contrast ratio asked of a text against its background.
    readonly property real textContrast: 4.5

    function test_layout_data() {
        const kinds = ["long names", "three-digit selection", "500 rows", "long error",
                       "first scan", "bridging", "rack install"]
        const rows = []
        for (const size of [[940, 620], [1120, 740]])
            for (const kind of kinds)
                rows.push({ tag: size[0] + "x" + size[1] + ", " + kind, width: size[0],
                            height: size[1], kind: kind })
        return rows
    }

    function test_layout(data) {
        openWindow(inventoryFor(data.kind), scenarioFor(data.kind))
        window.width = data.width
        window.height = data.height
        waitForRendering(window.contentItem)
        compare([window.width, window.height], [data.width, data.height])
        const shotName = "layout-" + data.width + "x" + data.height + "-" + data.kind.replace(/ /g, "-")

        if (data.kind === "first scan") {
            tryVerify(() => harness.atGate("first"))
            checkWindow()
            const spinner = find("scanSpinner")
            verify(shown("scanSpinner"))
            const r = rectOf(spinner)
            checkStandsOut(spinner, Qt.point(r.x - 30, r.y + r.height / 2), "the first scan's spinner")
            shot(shotName)
            harness.release("first")
            waitIdle()
            return
        }
        waitIdle()

        if (data.kind === "long names") {
            for (const id of ["p0", "p1", "p2", "p4"])
                controller.toggleSelection(id)
            compare(find("restoreSelectedButton").text, "Restore Selected (2)")
            compare(find("bridgeSelectedButton").text, "Bridge Selected (2)")
            checkWindow()
            shot(shotName)
            section("vault")
            checkWindow()
            section("locations")
            checkWindow()
            shot(shotName + "-locations")
            checkFormatPicker(shotName + "-picker")
        } else if (data.kind === "three-digit selection") {
            controller.toggleSelectAllInView()
            compare(find("selectionSummary").text, "270 selected")
            compare(find("restoreSelectedButton").text, "Restore Selected (120)")
            compare(find("bridgeSelectedButton").text, "Bridge Selected (150)")
            checkWindow()
            shot(shotName)
            section("vault")
            compare(find("restoreSelectedButton").text, "Restore Selected (120)")
            checkWindow()
        } else if (data.kind === "500 rows") {
            controller.toggleSelectAllInView()
            compare(find("bridgeSelectedButton").text, "Bridge Selected (500)")
            checkWindow()
            checkScrollBar()
            shot(shotName)
        } else if (data.kind === "long error") {
            checkLongError(shotName)
        } else if (data.kind === "bridging") {
            controller.toggleSelection("r1")
            controller.toggleSelection("r2")
            controller.startBridgeSelected()
            tryVerify(() => harness.atGate("host"))
            checkWindow()
            verify(find("progressBar").indeterminate)
            checkIndeterminateBar()
            harness.release("host")
            tryVerify(() => harness.atGate("w1"))
            harness.release("w1")
            tryVerify(() => harness.atGate("w2"))
            tryCompare(find("progressBar"), "indeterminate", false)
            compare(find("progressBar").value, 0.5)
            checkWindow()
            checkDeterminateBar()
            shot(shotName)
            harness.release("w2")
            waitIdle()
        } else if (data.kind === "rack install") {
            section("rack")
            controller.startInstallRackPlugins()
            tryVerify(() => harness.atGate("rack"))
            tryVerify(() => shown("rackSpinner"))
            checkWindow()
            const spinner = find("rackSpinner")
            const r = rectOf(spinner)
            checkStandsOut(spinner, Qt.point(r.x + r.width / 2, r.y - 6), "the rack page's spinner")
            shot(shotName)
            harness.release("rack")
            waitIdle()
        }
    }

    // The window opens inside the free area of its screen (down to its minimum size), with
    // every button in it: Qt's default VNC screen, a full HD one, one between the two sizes,
    // and one smaller than the minimum.
    function test_opensWithinItsScreen_data() {
        return [
            { tag: "1024x768", room: Qt.size(1024, 768), size: [1024, 740] },
            { tag: "1920x1080", room: Qt.size(1920, 1080), size: [1120, 740] },
            { tag: "1000x700", room: Qt.size(1000, 700), size: [1000, 700] },
            { tag: "800x600", room: Qt.size(800, 600), size: [940, 620] }
        ]
    }
    function test_opensWithinItsScreen(data) {
        openWindow(inventoryFor("long names"), null, { openingRoom: data.room })
        compare([window.width, window.height], data.size)
        waitIdle()
        controller.toggleSelection("p0")
        checkWindow()
        for (const name of ["toolbarLogsButton", "bridgeSelectedButton"])
            verifyInside(find(name), window.contentItem, name)
        if (data.tag === "1024x768")
            shot("layout-opened-1024x768")
    }

    // ---- data ------------------------------------------------------------------------

    function longPlugin(i, status, format) {
        const p = harness.plugin("p" + i, "Hyperdimensional Spectral Convolution Reverb Workstation " + i,
                                 format, status,
                                 "Extraordinarily Long Vendor Name Audio Laboratories International GmbH")
        p.version = "12.345.6789-beta.2+build.20240101.nightly"
        p.originalPath = "/Volumes/Studio Archive Drive/Library/Audio/Plug-Ins/" + p.originalPath.split("/Plug-Ins/")[1]
        return p
    }

    function inventoryFor(kind) {
        const plugins = []
        if (kind === "long names") {
            const formats = ["vst2", "au", "vst3", "component", "vst2", "au"]
            const statuses = ["ready", "ready", "bridged", "ready", "bridged", "legacy_au"]
            for (let i = 0; i < formats.length; ++i)
                plugins.push(longPlugin(i, statuses[i], formats[i]))
        } else if (kind === "three-digit selection") {
            for (let i = 0; i < 150; ++i)
                plugins.push(harness.plugin("r" + i, "Ready Plug-In " + i, "vst2", "ready", "Acme"))
            for (let i = 0; i < 120; ++i)
                plugins.push(harness.plugin("b" + i, "Bridged Plug-In " + i, "vst3", "bridged", "Acme"))
        } else if (kind === "500 rows") {
            for (let i = 0; i < 500; ++i)
                plugins.push(harness.plugin("r" + i, "Plug-In Number " + i, i % 2 ? "vst2" : "au",
                                            "ready", "Acme"))
        } else if (kind !== "first scan") {
            plugins.push(harness.plugin("r1", "Orchard Pad", "vst2", "ready", "Fernhill Audio"))
            plugins.push(harness.plugin("r2", "Harbor Delay", "vst2", "ready", "Fernhill Audio"))
            plugins.push(harness.plugin("b1", "Meadow EQ", "vst3", "bridged", "Kestrel Sound Works"))
        }
        const inv = harness.report(plugins)
        // A bridge installs the host first: the long error's bridged plug-in came with it
        // (the bridge run's own host installation is shown in "bridging").
        if (kind === "long error")
            inv.rackStatus.hostAppInstalled = true
        if (kind === "rack install")
            inv.rackStatus.rackVst2Installed = true // both buttons beside the progress
        if (kind === "long names") {
            const drive = "/Volumes/Studio Archive Drive With A Very Long Name/Library/Audio/Plug-Ins/"
            inv.customDirs = [{ path: drive + "Legacy Intel Instruments And Effects", format: "all" },
                              { path: drive + "VST3", format: "vst3" }]
        }
        return inv
    }

    function scenarioFor(kind) {
        if (kind === "first scan")
            return { scan: [{ gate: "first" }, {}] }
        if (kind === "bridging")
            return { "install-host": [{ gate: "host" }], wrap: [{ gate: "w1" }, { gate: "w2" }] }
        if (kind === "rack install")
            return { "install-rack": [{ gate: "rack" }] }
        if (kind === "long error")
            return { unwrap: [{ exit: 1, stderr: "locked\n" },
                              { exit: 1, stderr: errorLine, stderrRepeat: errorRepeat }] }
        return null
    }

    // ---- geometry ----------------------------------------------------------------------

    function rectOf(item) {
        const p = item.mapToItem(window.contentItem, 0, 0)
        return Qt.rect(p.x, p.y, item.width, item.height)
    }

    function describe(r) {
        return "[" + [r.x, r.y, r.width, r.height].map(v => Math.round(v)).join(", ") + "]"
    }

    function within(inner, outer, horizontalOnly) {
        const e = 0.5
        return inner.x >= outer.x - e && inner.x + inner.width <= outer.x + outer.width + e
            && (horizontalOnly || (inner.y >= outer.y - e && inner.y + inner.height <= outer.y + outer.height + e))
    }

    function verifyInside(item, container, what, horizontalOnly) {
        const r = rectOf(item)
        const windowRect = Qt.rect(0, 0, window.width, window.height)
        verify(within(r, windowRect, horizontalOnly),
               what + " " + item.objectName + " " + describe(r) + " lies inside the window "
               + describe(windowRect))
        if (container) {
            const c = rectOf(container)
            verify(within(r, c, horizontalOnly),
                   what + " " + item.objectName + " " + describe(r) + " lies inside "
                   + container.objectName + " " + describe(c))
        }
    }

    function descendants(item, out) {
        for (let i = 0; i < item.children.length; ++i) {
            out.push(item.children[i])
            descendants(item.children[i], out)
        }
        return out
    }

    // The text item that shows this text, among the item's descendants.
    function labelOf(item, text) {
        for (const d of descendants(item, []))
            if (d.text === text && d.implicitWidth !== undefined && d.font !== undefined && d.visible)
                return d
        return null
    }

    // How many of a text item's characters it can show before an ellipsis (all when it is
    // whole), measured with a text of the same font rather than taken from the item.
    function visibleCharacters(t) {
        const room = t.width - (t.leftPadding || 0) - (t.rightPadding || 0)
        probe.font = t.font
        probe.text = t.text
        if (probe.implicitWidth <= room + 0.5)
            return t.text.length
        let low = 0, high = t.text.length
        while (low < high) {
            const n = Math.ceil((low + high) / 2)
            probe.text = t.text.slice(0, n) + "\u2026"
            if (probe.implicitWidth <= room + 0.5)
                low = n
            else
                high = n - 1
        }
        return low
    }

    function verifyReadable(t, what) {
        const wanted = Math.min(keptCharacters, t.text.length)
        const n = visibleCharacters(t)
        verify(n >= wanted, what + " \"" + t.text + "\" shows " + n + " characters, at least "
               + wanted + " wanted (" + Math.round(t.width) + " px wide)")
    }

    // A button (or toggle) inside the window and its bar, its label readable and inside it.
    function checkButton(name, container, horizontalOnly) {
        if (!shown(name))
            return
        const button = find(name)
        verifyInside(button, container, "button", horizontalOnly)
        if (button.text === undefined || button.text === "" || button.display === AbstractButton.IconOnly)
            return
        const label = labelOf(button, button.text)
        verify(label !== null, "the label of " + name)
        verifyReadable(label, "the label of " + name)
        verifyInside(label, button, "the label of", horizontalOnly)
    }

    function checkWindow() {
        waitForRendering(window.contentItem)
        const toolbar = find("toolbar")
        for (const name of ["toolbarScanButton", "toolbarAddFolderButton", "toolbarRackButton",
                            "toolbarLogsButton"])
            checkButton(name, toolbar)
        if (shown("inventoryWorkspace")) {
            const header = find("headerSection")
            for (const name of ["legacyToggle", "selectAllReadyButton", "restoreAllButton",
                                "folderButton", "rescanButton", "bannerDismissButton"])
                checkButton(name, header)
            if (shown("listControlsBar")) {
                const controls = find("listControlsBar")
                for (const name of ["selectAllButton", "filterChip", "selectionClearButton"])
                    checkButton(name, controls)
            }
            if (shown("bottomDock")) {
                const dock = find("bottomDock")
                for (const name of ["vaultToggle", "restoreSelectedButton", "bridgeSelectedButton"])
                    checkButton(name, dock)
                if (shown("progressTitle")) {
                    verifyReadable(find("progressTitle"), "the progress title")
                    verifyInside(find("progressTitle"), dock, "the progress title")
                }
            }
            if (shown("pluginList"))
                checkRows()
        }
        if (shown("rackPage")) {
            const page = find("rackPage")
            for (const name of ["installRackButton", "uninstallRackButton"])
                checkButton(name, page, true)
            if (shown("rackProgressTitle")) {
                verifyReadable(find("rackProgressTitle"), "the rack page's progress title")
                verifyInside(find("rackProgressTitle"), page, "the rack page's progress title", true)
            }
        }
        if (shown("locationsPage")) {
            const page = find("locationsPage")
            for (const name of ["addCustomFolderButton", "rescanAllButton", "formatPicker"])
                checkButton(name, page, true)
        }
    }

    // Every row in view: the name readable, vendor and version after it, the format badge
    // inside its frame, the badges and buttons inside the row.
    function checkRows() {
        const list = find("pluginList")
        const view = rectOf(list)
        let checked = 0
        const rows = list.contentItem.children
        for (let i = 0; i < rows.length; ++i) {
            const row = rows[i]
            if (row.itemId === undefined || !row.visible)
                continue
            const r = rectOf(row)
            if (r.y + r.height <= view.y || r.y >= view.y + view.height)
                continue
            ++checked
            verifyInside(row, list, "the row", true)
            const name = find("rowName", row)
            verifyReadable(name, "the name of " + row.itemId)
            verifyInside(name, row, "the name of " + row.itemId, true)
            let end = rectOf(name).x + name.width
            const line = rectOf(name.parent.parent)
            const parts = { rowVendor: find("rowVendor", row), rowVersion: find("rowVersion", row) }
            for (const part of ["rowVendor", "rowVersion"]) {
                const t = parts[part]
                const value = part === "rowVendor" ? row.vendor : row.version
                if (!t.visible && value !== "") {
                    // Left out only when what else is shown leaves no room for it.
                    probe.font = t.font
                    probe.text = t.text
                    let free = line.x + line.width - (rectOf(name).x + name.width)
                    for (const other in parts)
                        if (other !== part && parts[other].visible)
                            free -= parts[other].width + 6
                    verify(free < 6 + Math.min(28, probe.implicitWidth),
                           part + " of " + row.itemId + " is left out with " + Math.round(free) + " px free")
                }
                if (!t.visible || t.width <= 0)
                    continue
                const pr = rectOf(t)
                verify(pr.x >= end - 0.5, part + " of " + row.itemId + " starts after what precedes it")
                verifyInside(t, row, part + " of " + row.itemId, true)
                end = pr.x + pr.width
            }
            const badge = find("formatBadge", row)
            verifyInside(badge, badge.parent, "the format badge of " + row.itemId)
            verifyInside(labelOf(badge, badge.text), badge, "the format badge's text of " + row.itemId)
            for (const part of ["statusBadge", "rowFolderButton", "rowBridgeButton", "rowRestoreButton"])
                if (shown(part, row))
                    verifyInside(find(part, row), row, part + " of " + row.itemId, true)
        }
        verify(checked > 0, "rows in view")
    }

    // ---- colours -------------------------------------------------------------------------

    function checkStandsOut(item, backgroundPoint, what) {
        waitForRendering(window.contentItem)
        const background = harness.pixel(window, backgroundPoint.x, backgroundPoint.y)
        const c = harness.strongestContrast(window, rectOf(item), background)
        verify(c >= shapeContrast, what + ": contrast " + c.toFixed(2) + " against " + background)
    }

    function checkIndeterminateBar() {
        const bar = find("progressBar")
        const r = rectOf(bar)
        checkStandsOut(bar, Qt.point(r.x - 6, r.y + r.height / 2), "the indeterminate progress bar")
    }

    // Half done: the done part (left) stands out from the track (right) and from the dock,
    // and the track can still be told from the dock.
    function checkDeterminateBar() {
        waitForRendering(window.contentItem)
        const r = rectOf(find("progressBar"))
        const y = r.y + r.height / 2
        const done = harness.pixel(window, r.x + r.width * 0.25, y)
        const track = harness.pixel(window, r.x + r.width * 0.75, y)
        const dock = harness.pixel(window, r.x - 6, y)
        const doneTrack = harness.contrast(done, track)
        const doneDock = harness.contrast(done, dock)
        verify(doneTrack >= shapeContrast, "done part " + done + " against the track " + track
               + ": " + doneTrack.toFixed(2))
        verify(doneDock >= shapeContrast, "done part " + done + " against the dock " + dock
               + ": " + doneDock.toFixed(2))
        verify(harness.luminance(done) > harness.luminance(track), "the done part is the brighter")
        verify(harness.contrast(track, dock) >= 1.15, "the track " + track + " against the dock " + dock)
    }

    function checkScrollBar() {
        const bar = find("pluginScrollBar")
        verify(bar.visible && bar.size < 0.05, "500 rows need a scroll bar")
        const handle = bar.contentItem
        verify(handle.height >= 24, "the handle is " + handle.height + " px long")
        const r = rectOf(handle)
        const colour = harness.pixel(window, r.x + r.width / 2, r.y + r.height / 2)
        const behind = harness.pixel(window, rectOf(bar).x - 4, r.y + r.height / 2)
        const c = harness.contrast(colour, behind)
        verify(c >= shapeContrast, "the handle " + colour + " against the list " + behind + ": " + c.toFixed(2))
    }

    // The picker shows its choice and every option whole.
    function checkFormatPicker(shotName) {
        const picker = find("formatPicker")
        const current = labelOf(picker, picker.displayText)
        verify(current !== null)
        verifyReadable(current, "the picker's choice")
        verify(current.implicitWidth <= current.width + 0.5 || current.truncated,
               "the picker's choice is elided, not clipped")
        picker.popup.open()
        tryVerify(() => picker.popup.opened)
        waitForRendering(window.contentItem)
        const options = picker.popup.contentItem
        compare(options.count, 4)
        for (let i = 0; i < options.count; ++i) {
            const option = options.itemAtIndex(i)
            const label = labelOf(option, option.text)
            verify(label !== null, "option " + i)
            verify(label.implicitWidth <= label.width + 0.5,
                   "option \"" + option.text + "\" is whole: " + Math.round(label.width) + " of "
                   + Math.round(label.implicitWidth) + " px")
            verifyInside(label, option, "option " + i)
        }
        verifyInside(picker.popup.contentItem, null, "the picker's options")
        shot(shotName)
        picker.popup.close()
        tryVerify(() => !picker.popup.visible)
    }

    // A short error with a new line at its end takes one line; a 50 MB one shows its first
    // part in the banner, and the activity log keeps it whole and wraps it.
    function checkLongError(shotName) {
        controller.startRestoreAll()
        waitIdle()
        const banner = find("bannerText")
        compare(banner.text, "Restore all failed: locked")
        compare(banner.lineCount, 1)

        controller.startRestoreAll()
        waitIdle()
        verify(controller.bannerIsError)
        verify(banner.text.length <= 2000, "the banner holds " + banner.text.length + " characters")
        verify(banner.text.startsWith("Restore all failed: " + errorLine.trim()))
        verify(banner.lineCount <= 2)
        const whole = "Restore all failed: ".length + errorLine.length * errorRepeat
        compare(harness.logMessageLength(0), whole)
        compare(harness.logMessageStart(0, 40), ("Restore all failed: " + errorLine).slice(0, 40))
        checkWindow()

        controller.showLogsDrawer = true
        waitForRendering(window.contentItem)
        checkWindow()
        const list = find("logList")
        tryVerify(() => list.count >= 2)
        const listRect = rectOf(list)
        for (let i = 0; i < list.count; ++i) {
            list.positionViewAtIndex(i, ListView.Beginning)
            waitForRendering(window.contentItem)
            const row = list.itemAtIndex(i)
            const message = labelOf(row, row.messageShown !== undefined ? row.messageShown : row.messageText)
            verify(message !== null, "log line " + i)
            const m = rectOf(message)
            verify(m.x + m.width <= listRect.x + listRect.width + 0.5,
                   "log line " + i + " " + describe(m) + " ends inside the list " + describe(listRect))
            verify(message.contentWidth <= message.width + 0.5, "log line " + i + " wraps")
        }
        list.positionViewAtIndex(0, ListView.Beginning)
        shot(shotName)
    }

    // ---- tertiary texts --------------------------------------------------------------------

    // A text's colour laid over the background as the window draws it.
    function over(c, background) {
        return Qt.rgba(c.r * c.a + background.r * (1 - c.a), c.g * c.a + background.g * (1 - c.a),
                       c.b * c.a + background.b * (1 - c.a), 1)
    }

    // The text's colour against the background just left of it, at least 4.5:1.
    function checkTextContrast(t, colour, what) {
        waitForRendering(window.contentItem)
        const r = rectOf(t)
        const background = harness.pixel(window, r.x - 3, r.y + r.height / 2)
        const c = harness.contrast(over(colour, background), background)
        verify(c >= textContrast, what + " " + colour + " over " + background + ": " + c.toFixed(2))
    }

    // Versions (on a row and on a selected row), log times, the rack's install paths and the
    // search field's placeholder.
    function test_tertiaryTexts() {
        const plugins = [longPlugin(0, "ready", "vst2"), longPlugin(1, "bridged", "vst3")]
        plugins[0].name = plugins[1].name = "Orchard Pad"
        const inv = harness.report(plugins)
        inv.rackStatus.rackVst2Path = "/Users/me/Library/Audio/Plug-Ins/VST/Kelvarine.vst"
        openWindow(inv)
        waitIdle()
        controller.toggleSelection("p1")
        const list = find("pluginList")
        tryVerify(() => list.count === 2 && list.itemAtIndex(1) !== null)
        waitForRendering(window.contentItem)
        for (let i = 0; i < 2; ++i) {
            const version = find("rowVersion", list.itemAtIndex(i))
            verify(version.visible)
            compare(String(version.color), String(Theme.tertiary))
            checkTextContrast(version, version.color, "the version of row " + i)
        }
        const search = find("searchField")
        checkTextContrast(search, search.placeholderTextColor, "the search field's placeholder")
        controller.showLogsDrawer = true
        const log = find("logList")
        tryVerify(() => log.count > 0)
        const time = find("logTime", log.itemAtIndex(0))
        checkTextContrast(time, time.color, "the log's time")
        section("rack")
        for (let i = 0; i < 4; ++i) {
            const path = find("cardPath", find("rackCard_" + i))
            if (path.text !== "")
                checkTextContrast(path, path.color, "the install path of card " + i)
        }
        shot("layout-tertiary-rack")
    }

    // ---- one type scale ----------------------------------------------------------------------

    function pixels(font) {
        return font.pixelSize > 0 ? font.pixelSize : font.pointSize / 0.75
    }

    // Every text a popup shows, in logical pixels, at most `largest`, and `exactly` when given.
    function checkTexts(root, what, largest, exactly) {
        let checked = 0
        for (const d of [root].concat(descendants(root, []))) {
            if (d.font === undefined || typeof d.text !== "string" || d.text === "" || !d.visible)
                continue
            if (d.font.family === "Material Icons")
                continue
            ++checked
            const px = pixels(d.font)
            verify(px <= largest + 0.01, what + " \"" + d.text + "\" draws at " + px.toFixed(2) + " px, at most "
                   + largest + " wanted")
            if (exactly !== undefined)
                verify(Math.abs(px - exactly) < 0.01, what + " \"" + d.text + "\" draws at " + px.toFixed(2)
                       + " px, " + exactly + " wanted")
        }
        verify(checked > 0, what + " has texts")
    }

    // Qt's own popups keep the window's type scale whatever the platform's default font: with
    // the application's font at 16 points, the row's menu, a tooltip, the picker's list, the
    // folder dialog and the restore-all confirmation draw in the window's sizes.
    function test_popupTypeScale() {
        harness.setApplicationFontSize(16)
        const inv = inventoryFor("long names")
        openWindow(inv)
        waitIdle()
        const list = find("pluginList")
        tryVerify(() => list.itemAtIndex(0) !== null)
        waitForRendering(window.contentItem)
        const row = list.itemAtIndex(0)

        mouseClick(row, 4, 4, Qt.RightButton)
        const menu = findChild(row, "rowContextMenu")
        tryVerify(() => menu.opened)
        for (let i = 0; i < menu.count; ++i)
            checkTexts(menu.itemAt(i), "the menu's entry", Theme.menuText, Theme.menuText)
        shot("layout-type-scale-menu")
        keyClick(Qt.Key_Escape)
        tryVerify(() => !menu.visible)

        const folder = find("rowFolderButton", row)
        mouseMove(folder, folder.width / 2, folder.height / 2)
        tryVerify(() => tipProbe.sharedTip && tipProbe.sharedTip.visible, 5000, "the tooltip shows")
        compare(tipProbe.sharedTip.text, "Reveal in Finder")
        checkTexts(tipProbe.sharedTip.contentItem, "the tooltip", Theme.toolTipText, Theme.toolTipText)
        shot("layout-type-scale-tooltip")
        mouseMove(row, 4, 4)

        section("vault")
        click("restoreAllButton")
        const confirm = find("inventoryWorkspace").restoreAllDialog
        tryVerify(() => confirm.opened)
        checkTexts(confirm.contentItem.parent, "the restore-all confirmation", 14)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !confirm.visible)

        section("locations")
        const picker = find("formatPicker")
        picker.popup.open()
        tryVerify(() => picker.popup.opened)
        for (let i = 0; i < picker.count; ++i)
            checkTexts(picker.popup.contentItem.itemAtIndex(i), "the picker's option", Theme.listText, Theme.listText)
        picker.popup.close()
        tryVerify(() => !picker.popup.visible)

        click("addCustomFolderButton")
        const dialog = findChild(window, "folderDialog")
        tryVerify(() => dialog.opened)
        tryVerify(() => dialog.folderList.count > 0)
        waitForRendering(window.contentItem)
        checkTexts(dialog.contentItem.parent, "the folder dialog", Theme.bodyText)
        shot("layout-type-scale-folder-dialog")
        dialog.reject()
        tryVerify(() => !harness.chooser.pending)
    }
}
