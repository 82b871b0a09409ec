// The manager's dark look: colours, text styles and the count format shared by every view.
pragma Singleton
import QtQuick

QtObject {
    readonly property color windowBackground: "#1c1c1e"
    readonly property color sidebarBackground: "#232326"
    readonly property color toolbarBackground: "#2a2a2d"
    readonly property color separator: Qt.rgba(1, 1, 1, 0.12)
    readonly property color primary: Qt.rgba(1, 1, 1, 0.88)
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.55)
    // Versions, log times and install paths: dimmer than secondary texts, still 4.5:1 or more
    // against every background they are drawn on.
    readonly property color tertiary: Qt.rgba(1, 1, 1, 0.50)
    readonly property color accent: "#0a84ff"
    readonly property color systemRed: "#ff453a"
    readonly property color systemGreen: "#32d74b"
    readonly property color systemOrange: "#ff9f0a"
    readonly property color systemPurple: "#bf5af2"
    readonly property color systemCyan: "#64d2ff"
    readonly property color systemBlue: "#0a84ff"
    // Keyboard focus, the filled part of progress indicators and their dim tracks, and the
    // scroll bars' handles: each stands out against the dark backgrounds.
    readonly property color focusRing: "#5eacff"
    readonly property color indicator: accent
    readonly property color indicatorTrack: Qt.rgba(1, 1, 1, 0.10)
    readonly property color scrollHandle: Qt.rgba(1, 1, 1, 0.42)
    readonly property color scrollHandleActive: Qt.rgba(1, 1, 1, 0.6)
    readonly property string monospace: "DejaVu Sans Mono"
    readonly property string ellipsis: "\u2026"

    // The sizes of what Qt draws in its own popups, in logical pixels like every other size
    // here, so that none of them takes the platform's default font size: the window (and so
    // the tooltips), menus, the picker's list and the dialogs.
    readonly property real bodyText: 13
    readonly property real menuText: 13
    readonly property real listText: 12
    readonly property real toolTipText: 11

    // Sizes are logical pixels; Qt's logical resolution is 96 per inch, a point 4/3 pixels.
    function pt(px) {
        return px * 0.75
    }
    function alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }
    function white(a) {
        return Qt.rgba(1, 1, 1, a)
    }
    // Fills a localisable key's "%lld" with the count in plain decimals.
    function count(key, n) {
        return key.replace("%lld", String(Math.trunc(n)))
    }
}
