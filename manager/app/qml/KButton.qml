// A push button in the manager's look: an optional symbol before the title, a style
// ("default", "prominent", "bordered", "borderless", "plain"), a control size ("mini",
// "small", "regular", "large"), the destructive role and a help tooltip. With the focus,
// Space, Return and Enter press it.
import QtQuick
import QtQuick.Controls.Basic

AbstractButton {
    id: button

    property string symbol
    property string kind: "default"
    property string controlSize: "regular"
    property bool destructive: false
    property string helpText
    property real fontSize: controlSize === "mini" ? 10.5 : controlSize === "small" ? 11.5
                          : controlSize === "large" ? 13 : 12.5
    property real symbolSize: fontSize
    property int fontWeight: Font.Normal
    property color foreground: kind === "prominent" ? "white"
                               : destructive ? Theme.systemRed : Theme.primary
    property color symbolColor: foreground
    property bool symbolBold: false

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    opacity: enabled ? 1 : 0.4
    font.pointSize: Theme.pt(fontSize)
    font.weight: fontWeight

    readonly property bool framed: kind === "default" || kind === "prominent" || kind === "bordered"
    readonly property real vPad: !framed ? 2 : controlSize === "mini" ? 2 : controlSize === "small" ? 4
                                 : controlSize === "large" ? 8 : 5
    readonly property real hPad: !framed ? 2 : controlSize === "mini" ? 7 : controlSize === "small" ? 9
                                 : controlSize === "large" ? 16 : 12

    topPadding: vPad
    bottomPadding: vPad
    leftPadding: hPad
    rightPadding: hPad

    contentItem: Row {
        spacing: label.visible && button.symbol !== "" ? 5 : 0
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.symbol !== ""
            name: button.symbol
            size: button.symbolSize
            bold: button.symbolBold
            color: button.symbolColor
        }
        Text {
            id: label
            objectName: "buttonLabel"
            anchors.verticalCenter: parent.verticalCenter
            visible: button.text !== "" && button.display !== AbstractButton.IconOnly
            text: button.text
            font: button.font
            color: button.foreground
            elide: Text.ElideRight
        }
    }

    background: Item {
        implicitWidth: 0
        implicitHeight: 0
        Rectangle {
            anchors.fill: parent
            visible: button.framed
            radius: button.controlSize === "large" ? 7 : 5
            color: {
                if (button.kind === "prominent")
                    return button.down ? Qt.darker(Theme.accent, 1.2)
                                       : button.hovered ? Qt.lighter(Theme.accent, 1.1) : Theme.accent
                return Theme.white(button.down || button.checked ? 0.22 : button.hovered ? 0.16 : 0.11)
            }
            border.width: button.kind === "prominent" ? 0 : 1
            border.color: Theme.white(0.08)
        }
        FocusRing {
            visible: button.visualFocus
            radius: button.controlSize === "large" ? 9 : 7
        }
    }

    function pressFromKeyboard(event) {
        event.accepted = enabled
        if (enabled)
            clicked()
    }
    Keys.onReturnPressed: (event) => pressFromKeyboard(event)
    Keys.onEnterPressed: (event) => pressFromKeyboard(event)

    ToolTip.visible: helpText !== "" && hovered
    ToolTip.text: helpText
    ToolTip.delay: 600
}
