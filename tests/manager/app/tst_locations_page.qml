// The plug-in locations page: format picker, add and rescan buttons, custom folder rows and
// their removal, the empty state and the standard folders.
import QtQuick
import QtTest

ManagerTestCase {
    name: "LocationsPage"

    function openLocations(dirs, scenario) {
        const inv = harness.report([])
        inv.customDirs = dirs || []
        openWindow(inv, scenario)
        waitIdle()
        section("locations")
        verify(shown("locationsPage"))
    }

    function answerDialog(folder) {
        const dialog = findChild(window, "folderDialog")
        tryVerify(() => dialog.visible)
        dialog.selectedFolder = "file://" + folder
        dialog.accept()
        waitIdle()
    }

    function test_emptyPage() {
        openLocations()
        compare(find("pageTitle").text, "Custom VST & Audio Unit Locations")
        compare(find("pageSubtitle").text, "Add any external drive or custom plugin folders. Added folders are scanned both here and inside Kelvarine Rack VST2 / Audio Unit plugins.")
        compare(find("customFoldersHeading").text, "Custom Folders (0)")
        verify(shown("customFoldersEmpty"))
        compare(find("customFoldersEmptyText").text,
                "No custom folders added yet. Click \"Add Custom Folder\u2026\" if you store Intel VST2, VST3, or Audio Units outside the standard macOS folders.")
        compare(find("addCustomFolderButton").text, "Add Custom Folder\u2026")
        compare(find("rescanAllButton").text, "Re-Scan All")
        shot("locations-empty")
    }

    function test_standardFolders() {
        openLocations()
        const home = harness.homeDir
        const expected = [
            ["VST2 System", "VST2", "/Library/Audio/Plug-Ins/VST"],
            ["VST2 User", "VST2", home + "/Library/Audio/Plug-Ins/VST"],
            ["AU System", "AU", "/Library/Audio/Plug-Ins/Components"],
            ["AU User", "AU", home + "/Library/Audio/Plug-Ins/Components"],
            ["VST3 System", "VST3", "/Library/Audio/Plug-Ins/VST3"],
            ["VST3 User", "VST3", home + "/Library/Audio/Plug-Ins/VST3"],
            ["Vault Originals", "VAULT", home + "/Library/Application Support/Kelvarine/Vault"]
        ]
        for (let i = 0; i < expected.length; ++i) {
            const row = find("standardFolderRow_" + i)
            compare(row.modelData, expected[i])
            compare(find("standardFolderPath", row).text, expected[i][2])
        }
        // The user VST 2 folder exists in the tests' home, the user VST 3 folder does not.
        verify(find("standardFolderShowButton", find("standardFolderRow_1")).enabled)
        verify(!find("standardFolderShowButton", find("standardFolderRow_5")).enabled)
        click(find("standardFolderShowButton", find("standardFolderRow_1")))
        compare(harness.revealed(), [home + "/Library/Audio/Plug-Ins/VST"])
    }

    function test_pickerAddsWithItsFormat() {
        openLocations()
        const picker = find("formatPicker")
        const texts = []
        for (let i = 0; i < picker.count; ++i)
            texts.push(picker.textAt(i))
        compare(texts, ["All Formats (VST2 / AU / VST3)", "VST2 Only (.vst)",
                        "Audio Units Only (.component)", "VST3 Only (.vst3)"])
        compare(picker.currentValue, "all")
        picker.currentIndex = 3
        picker.activated(3)
        compare(find("locationsPage").selectedFormat, "vst3")
        click("addCustomFolderButton")
        tryVerify(() => harness.chooser.pending)
        const folder = harness.makeFolder("External/VST3 Plugins")
        answerDialog(folder)
        compare(harness.calls()[1], ["add-dir", folder, "--format", "vst3", "--json"])
        compare(find("customFoldersHeading").text, "Custom Folders (1)")
        compare(find("customFolderBadge", find("customFolderRow_0")).text, "VST3")

        // Leaving the page and coming back resets the picker; the toolbar adds with "all".
        section("all")
        section("locations")
        compare(find("formatPicker").currentValue, "all")
        compare(find("locationsPage").selectedFormat, "all")
        click("toolbarAddFolderButton")
        answerDialog(harness.makeFolder("Other"))
        compare(harness.calls()[3][3], "all")
    }

    function test_customFolderRows() {
        const folder = harness.makeFolder("Volumes/Studio")
        openLocations([{ path: folder, format: "all" }, { path: "/Volumes/Gone", format: "au" }])
        compare(find("customFoldersHeading").text, "Custom Folders (2)")
        verify(!shown("customFoldersEmpty"))
        compare(find("customFolderBadge", find("customFolderRow_0")).text, "ALL (VST2 / AU / VST3)")
        compare(find("customFolderBadge", find("customFolderRow_1")).text, "AU")
        compare(find("customFolderRemoveButton", find("customFolderRow_0")).helpText, "Remove custom location")
        compare(find("sidebarRow_locations").badgeText, "2")
        shot("locations-with-folders")
        click(find("customFolderShowButton", find("customFolderRow_0")))
        click(find("customFolderShowButton", find("customFolderRow_1")))   // gone: nothing
        compare(harness.revealed(), [folder])
        click(find("customFolderRemoveButton", find("customFolderRow_1")))
        waitIdle()
        compare(harness.calls()[1], ["remove-dir", "/Volumes/Gone", "--format", "au", "--json"])
        compare(find("customFoldersHeading").text, "Custom Folders (1)")
        compare(find("sidebarRow_locations").badgeText, "1")
    }

    function test_duringAScan() {
        openLocations([{ path: "/Volumes/X", format: "vst2" }], { scan: [{}, { gate: "s" }] })
        click("rescanAllButton")
        tryVerify(() => harness.atGate("s"))
        compare(find("rescanAllButton").text, "Scanning\u2026")
        verify(!find("rescanAllButton").enabled)
        verify(!find("addCustomFolderButton").enabled)
        verify(find("customFolderRemoveButton", find("customFolderRow_0")).enabled)
        verify(find("customFolderShowButton", find("customFolderRow_0")).enabled)
        shot("locations-scanning")
        harness.release("s")
        waitIdle()
        compare(find("rescanAllButton").text, "Re-Scan All")
    }

    // A refused add (config.json that cannot be read) is shown on this page and logged; the
    // page says why it lists no custom folders instead of saying that none were added.
    function test_refusedAddIsShownOnThePage() {
        const config = harness.homeDir + "/Library/Application Support/Kelvarine/config.json"
        const refusal = "config.json is not valid JSON (strict JSON in UTF-8: no NaN, Infinity or lone "
                        + "surrogate escapes): " + config + "; fix or remove it (nothing was changed)"
        const inv = harness.report([])
        inv.configProblem = "custom folders skipped: config.json is not valid JSON (strict JSON in UTF-8: "
                            + "no NaN, Infinity or lone surrogate escapes): " + config
        openWindow(inv, { "add-dir": [{ exit: 1, stderr: refusal + "\n" }] })
        waitIdle()
        section("locations")
        verify(shown("customFoldersProblem"))
        compare(find("customFoldersProblemText").text, inv.configProblem)
        verify(!shown("customFoldersEmpty"), "the page does not say that no folders were added")
        controller.dismissBanner()
        verify(!shown("locationsBanner"))
        click("addCustomFolderButton")
        answerDialog(harness.makeFolder("Studio Drive"))
        tryVerify(() => shown("locationsBanner"))
        const banner = find("bannerText", find("locationsBanner"))
        compare(controller.statusBanner, "Failed to add folder: " + refusal + "\n")
        compare(find("bannerSymbol", find("locationsBanner")).name, "exclamationmark.octagon.fill")
        waitForRendering(window.contentItem)
        verify(!banner.truncated, "the reason is not cut: " + banner.text)
        verify(banner.text.endsWith("; fix or remove it (nothing was changed)"), banner.text)
        compare(harness.logMessageStart(0, 40), ("Failed to add folder: " + refusal).slice(0, 40))
        shot("locations-refused-add")
        click(find("bannerDismissButton", find("locationsBanner")))
        verify(!shown("locationsBanner"))
    }

    // Adding a folder listed already says so on the page, and adds nothing.
    function test_addingAFolderListedAlready() {
        const folder = harness.makeFolder("Volumes/Studio")
        openLocations([{ path: folder, format: "all" }])
        click("addCustomFolderButton")
        answerDialog(folder)
        compare(harness.calls().map(c => c[0]), ["scan", "add-dir"])
        verify(shown("locationsBanner"))
        compare(find("bannerText", find("locationsBanner")).text,
                "Already listed as a custom folder, nothing added: " + folder)
        compare(find("bannerSymbol", find("locationsBanner")).name, "checkmark.circle.fill")
        compare(find("customFoldersHeading").text, "Custom Folders (1)")
    }
}
