// A test case that opens the manager's real window over a fresh controller and stand-in
// back end, with helpers to find, click and wait.
import QtQuick
import QtTest
import "qrc:/kelvarine/manager"

TestCase {
    id: testCase

    property var window: null
    property var controller: null

    Component {
        id: mainComponent
        Main {}
    }

    // Opens the window over a new controller whose back end reports this inventory; the
    // first scan runs when the window is first shown, as in the application.
    function openWindow(inventory, scenario, options) {
        controller = harness.newController(inventory)
        if (scenario)
            harness.setScenario(scenario)
        const props = {
            controller: controller,
            folderChooser: harness.chooser,
            logoSource: options && options.noLogo ? "" : harness.logoUrl,
            visible: true
        }
        if (options && options.openingRoom)
            props.openingRoom = options.openingRoom
        window = createTemporaryObject(mainComponent, testCase, props)
        verify(window !== null, "the window opens")
        window.show()
        tryVerify(() => window.visible, 5000, "the window is shown")
        waitForRendering(window.contentItem)
        return window
    }

    // Opens the window over a new controller of the real back end in a tree of fixtures.
    function openRealWindow() {
        controller = harness.newRealController()
        verify(controller !== null, "the fixtures and the manager bundle are built")
        window = createTemporaryObject(mainComponent, testCase, {
            controller: controller, folderChooser: harness.chooser,
            logoSource: harness.logoUrl, visible: true })
        window.show()
        tryVerify(() => window.visible, 5000, "the window is shown")
        return window
    }

    function waitIdle() {
        tryVerify(() => harness.idle(), 20000, "every operation ended")
    }

    function find(name, root) {
        const item = findChild(root || window.contentItem, name)
        verify(item !== null, "found " + name)
        return item
    }

    function maybeFind(name, root) {
        return findChild(root || window.contentItem, name)
    }

    function click(name, root) {
        const item = typeof name === "string" ? find(name, root) : name
        verify(item.visible, "visible: " + item.objectName)
        waitForRendering(window.contentItem)
        mouseClick(item)
        return item
    }

    function shown(name, root) {
        const item = maybeFind(name, root)
        if (!item || !item.visible)
            return false
        for (let p = item.parent; p; p = p.parent)
            if (!p.visible)
                return false
        return true
    }

    function shot(name) {
        waitForRendering(window.contentItem)
        verify(harness.screenshot(window, name), "screenshot " + name)
    }

    function section(key) {
        controller.selectedSection = key
        waitForRendering(window.contentItem)
    }

    function cleanup() {
        // Children a failed test left at a gate go on and end.
        harness.releaseAll()
        harness.chooser.cancel()
        harness.setApplicationFontSize(0)
        if (controller)
            tryVerify(() => harness.idle(), 20000, "every operation ended")
        // The window goes first (destroyed now, so its scene graph is released); the
        // controller stays until the next test makes a new one.
        if (window) {
            window.destroy()
            wait(1)
        }
        window = null
        controller = null
    }
}
