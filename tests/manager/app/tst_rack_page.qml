// The rack set-up page: cards, install and uninstall buttons, progress, banner, how-to text.
import QtQuick
import QtTest

ManagerTestCase {
    name: "RackPage"

    function rackInventory(host, vst2, fx, au) {
        const inv = harness.report([])
        const r = inv.rackStatus
        const home = harness.homeDir
        r.hostAppInstalled = host
        r.hostAppPath = home + "/Library/Application Support/Kelvarine/KelvarineHost.app"
        harness.makeHomeFolder("Library/Application Support/Kelvarine/KelvarineHost.app")
        r.rackVst2Installed = vst2
        r.rackVst2Path = home + "/Library/Audio/Plug-Ins/VST/Kelvarine.vst"
        r.rackVst2FxInstalled = fx
        r.rackVst2FxPath = home + "/Library/Audio/Plug-Ins/VST/Kelvarine FX.vst"
        r.rackAuInstalled = au
        r.rackAuPath = home + "/Library/Audio/Plug-Ins/Components/Kelvarine.component"
        return inv
    }

    function openRack(inv, scenario) {
        openWindow(inv, scenario)
        waitIdle()
        section("rack")
        verify(shown("rackPage"))
        return find("rackPage")
    }

    function test_texts() {
        const inv = rackInventory(false, false, false, false)
        inv.rackStatus.rackAuPath = "/Volumes/Studio/Library/Audio/Plug-Ins/Components/"
                                    + "a very long folder name/".repeat(12) + "Kelvarine.component"
        openRack(inv)
        compare(find("pageTitle").text, "Kelvarine In-DAW Rack Plug-Ins")
        compare(find("pageSubtitle").text, "Load Intel VST2 and Audio Unit plugins on-the-fly directly inside Ableton Live or any native Apple Silicon DAW\u2014no pre-wrapping required.")
        const titles = ["Kelvarine.vst (VST2 Instrument Rack)", "Kelvarine FX.vst (VST2 Effect Rack)",
                        "Kelvarine.component (AUv2 Instrument & FX)", "KelvarineHost.app (Rosetta 2 x86_64 Runtime)"]
        const subtitles = [
            "Shows under VST Plug-ins in Ableton. Hosts any Intel VST2 or Audio Unit synth/effect on MIDI tracks.",
            "Shows under VST Plug-ins in Ableton. Hosts any Intel VST2 or AU effect on Audio tracks or after instruments.",
            "Registers both 'Kelvarine (Instrument)' and 'Kelvarine FX' under Audio Units in macOS CoreAudio.",
            "Background engine running unmodified Intel x86_64 binaries cleanly in isolation from your DAW."]
        for (let i = 0; i < 4; ++i) {
            const card = find("rackCard_" + i)
            compare(card.modelData[0], titles[i])
            compare(card.modelData[1], subtitles[i])
        }
        compare(find("howToText").text,
                "1. Click \"Install All Rack Plug-Ins\" above.\n" +
                "2. In Ableton Settings \u2192 Plug-Ins, enable Use VST2 Plug-In System Folders (/Library/Audio/Plug-Ins/VST) and Use Audio Units v2, then Rescan.\n" +
                "3. Drag Kelvarine or Kelvarine FX onto any track, choose any Intel VST2 or AU from the rack picker, and save your .als project normally\u2014state restores automatically on reopen.")
        const path = find("cardPath", find("rackCard_2"))
        compare(path.elide, Text.ElideMiddle)
        verify(path.truncated, "a long path is cut")
    }

    function test_installState_data() {
        return [
            { tag: "nothing", s: [false, false, false, false], install: "Install All Rack Plug-Ins", uninstall: false },
            { tag: "effect rack only", s: [false, false, true, false], install: "Install All Rack Plug-Ins", uninstall: false },
            { tag: "host only", s: [true, false, false, false], install: "Install All Rack Plug-Ins", uninstall: false },
            { tag: "instrument VST2 only", s: [false, true, false, false], install: "Install All Rack Plug-Ins", uninstall: true },
            { tag: "AU only", s: [false, false, false, true], install: "Install All Rack Plug-Ins", uninstall: true },
            { tag: "racks without host", s: [false, true, true, true], install: "Install All Rack Plug-Ins", uninstall: true },
            { tag: "all four", s: [true, true, true, true], install: "Reinstall / Update Rack Plug-Ins", uninstall: true }
        ]
    }
    function test_installState(data) {
        openRack(rackInventory(data.s[0], data.s[1], data.s[2], data.s[3]))
        compare(find("installRackButton").text, data.install)
        compare(find("installRackButton").symbol, "arrow.down.circle.fill")
        compare(shown("uninstallRackButton"), data.uninstall)
        const flags = [data.s[1], data.s[2], data.s[3], data.s[0]]   // card order
        for (let i = 0; i < 4; ++i) {
            const card = find("rackCard_" + i)
            compare(find("cardState", card).name, flags[i] ? "checkmark.circle.fill" : "circle.dashed")
            compare(shown("cardShowButton", card), flags[i])
        }
        if (data.tag === "nothing")
            shot("rack-not-installed")
        if (data.tag === "all four") {
            click(find("cardShowButton", find("rackCard_3")))
            compare(harness.revealed(), [find("rackCard_3").path])
        }
    }

    function test_installAndRemove() {
        openRack(rackInventory(false, false, false, false), { "install-rack": [{ gate: "i" }] })
        click("installRackButton")
        tryVerify(() => harness.atGate("i"))
        verify(!find("installRackButton").enabled)
        verify(shown("rackProgress"))
        compare(find("rackProgressTitle").text, "Installing Kelvarine.vst, Kelvarine FX.vst & Kelvarine.component\u2026")
        shot("rack-installing")
        harness.release("i")
        waitIdle()
        verify(!shown("rackProgress"))
        verify(shown("rackBanner"))
        compare(find("bannerText", find("rackBanner")).text,
                "Installed Kelvarine Rack VST2 & Audio Unit plugins. Rescan plug-ins inside your DAW.")
        compare(find("bannerSymbol", find("rackBanner")).name, "checkmark.circle.fill")
        compare(find("installRackButton").text, "Install All Rack Plug-Ins") // the host is still missing
        verify(shown("uninstallRackButton"))
        shot("rack-installed")

        harness.setScenario({ "uninstall-rack": [{ exit: 1, stderr: "Kelvarine.vst is in use\n" }] })
        click("uninstallRackButton")
        waitIdle()
        // Shown without the back end's closing new line, which the controller keeps.
        compare(find("bannerText", find("rackBanner")).text, "Rack removal failed: Kelvarine.vst is in use")
        compare(controller.statusBanner, "Rack removal failed: Kelvarine.vst is in use\n")
        compare(find("bannerSymbol", find("rackBanner")).name, "exclamationmark.octagon.fill")
        compare(harness.calls().map(c => c[0]), ["scan", "install-rack", "scan", "uninstall-rack", "scan"])
        shot("rack-error")
    }

    function test_buttonsStayEnabledDuringAScan() {
        openRack(rackInventory(false, true, true, true), { scan: [{}, { gate: "s" }] })
        controller.startScan()
        tryVerify(() => harness.atGate("s"))
        verify(find("installRackButton").enabled)
        verify(find("uninstallRackButton").enabled)
        harness.release("s")
        waitIdle()
    }

    // The page's banner: at most two lines, the reason kept over a long plug-in name, and
    // a dismiss button.
    function test_banner() {
        openRack(rackInventory(false, false, false, false))
        window.width = 940
        const reason = "Permission denied: /Library/Audio/Plug-Ins/VST " + "and more words of the back end's reason ".repeat(20)
        controller.setBanner("Rack install failed: " + reason, true)
        verify(shown("rackBanner"))
        const text = find("bannerText", find("rackBanner"))
        waitForRendering(window.contentItem)
        verify(text.lineCount <= 2, text.lineCount + " lines")
        verify(text.truncated, "a long reason is cut after two lines")
        const name = "An Extremely Long Plug-In Name That Would Push Every Reason Out Of The Banner ".repeat(2)
        const lead = "Bridged 0, failed 1: "
        controller.setBanner(lead + name + ": not an Intel plug-in", true, lead.length, name.length)
        waitForRendering(window.contentItem)
        verify(text.lineCount <= 2, text.lineCount + " lines")
        verify(!text.truncated && text.text.endsWith(": not an Intel plug-in"), text.text)
        shot("rack-banner")
        click(find("bannerDismissButton", find("rackBanner")))
        verify(!controller.hasStatusBanner)
        verify(!shown("rackBanner"))
    }
}
