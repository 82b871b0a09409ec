// The manager's window over the real back end in a temporary tree of fixture plug-ins:
// the first scan lists them, one is selected and bridged with the Vault option, shown
// bridged and restored (without the build's wrapper template, the refusal is shown).
import QtQuick
import QtTest

ManagerTestCase {
    name: "RealBackend"

    function rowAt(path) {
        const list = find("pluginList")
        for (let i = 0; i < list.count; ++i) {
            list.positionViewAtIndex(i, ListView.Contain)
            const item = list.itemAtIndex(i)
            if (item && item.originalPath === path) {
                waitForRendering(window.contentItem)
                return item
            }
        }
        fail("no row for " + path)
    }

    function test_bridgeAndRestore() {
        openRealWindow()
        tryVerify(() => harness.idle() && controller.plugins.count === 3, 60000, "first scan")
        compare(find("shownCount").text, "3 shown")
        compare(find("pill_ready").value, "3")
        const vst2 = harness.realVst2Path()
        let row = rowAt(vst2)
        compare(row.displayFormat, "VST2")
        compare(find("statusBadge", row).text, "x86_64 Ready")
        click(row)
        verify(row.isSelected)
        verify(find("vaultToggle").checked)
        compare(find("bridgeSelectedButton").text, "Bridge Selected (1)")
        click("bridgeSelectedButton")
        tryVerify(() => harness.idle() && !controller.isProcessing, 120000, "bridge run")
        compare(find("hostStatusText").text, "Rosetta Host Ready")
        if (!harness.hasTemplate("KelvarineVst2Wrapper.vst")) {
            verify(controller.bannerIsError)
            verify(find("bannerText").text.startsWith("Bridged 0, failed 1: " + row.name + ": "))
            compare(find("statusBadge", rowAt(vst2)).text, "x86_64 Ready")
            shot("real-backend-refused")
            skip("the build has no VST 2 wrapper template yet: bridging refused as expected")
        }
        verify(!controller.bannerIsError, find("bannerText").text)
        row = rowAt(vst2)
        compare(find("statusBadge", row).text, "KLX Bridged")
        compare(find("pill_bridged").value, "1")
        shot("real-backend-bridged")
        click(find("rowRestoreButton", row))
        tryVerify(() => harness.idle() && !controller.isProcessing, 120000, "restore run")
        compare(find("bannerText").text, "Restored 1 original Intel plugin(s) from Vault.")
        compare(find("statusBadge", rowAt(vst2)).text, "x86_64 Ready")
    }
}
