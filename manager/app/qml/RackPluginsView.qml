// The rack set-up page: the result banner (two lines at most, dismissed with its button),
// install state and paths of the three rack plug-ins and the host runtime, install and
// removal, and how to use the racks in a DAW.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

PageFrame {
    id: page
    objectName: "rackPage"

    required property var controller
    readonly property var c: controller
    readonly property var rack: controller.rackStatus

    tint: Theme.accent
    symbol: "rectangle.stack.badge.plus"
    title: qsTr("Kelvarine In-DAW Rack Plug-Ins")
    subtitle: qsTr("Load Intel VST2 and Audio Unit plugins on-the-fly directly inside Ableton Live or any native Apple Silicon DAW\u2014no pre-wrapping required.")

    PageBanner {
        objectName: "rackBanner"
        controller: page.c
        Layout.fillWidth: true
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10
        Repeater {
            model: [
                [qsTr("Kelvarine.vst (VST2 Instrument Rack)"),
                 qsTr("Shows under VST Plug-ins in Ableton. Hosts any Intel VST2 or Audio Unit synth/effect on MIDI tracks."),
                 page.rack.rackVst2Path, page.rack.rackVst2Installed],
                [qsTr("Kelvarine FX.vst (VST2 Effect Rack)"),
                 qsTr("Shows under VST Plug-ins in Ableton. Hosts any Intel VST2 or AU effect on Audio tracks or after instruments."),
                 page.rack.rackVst2FxPath, page.rack.rackVst2FxInstalled],
                [qsTr("Kelvarine.component (AUv2 Instrument & FX)"),
                 qsTr("Registers both 'Kelvarine (Instrument)' and 'Kelvarine FX' under Audio Units in macOS CoreAudio."),
                 page.rack.rackAuPath, page.rack.rackAuInstalled],
                [qsTr("KelvarineHost.app (Rosetta 2 x86_64 Runtime)"),
                 qsTr("Background engine running unmodified Intel x86_64 binaries cleanly in isolation from your DAW."),
                 page.rack.hostAppPath, page.rack.hostAppInstalled]
            ]
            delegate: Card {
                id: card
                required property var modelData
                required property int index
                objectName: "rackCard_" + index
                readonly property string cardTitle: modelData[0]
                readonly property string path: modelData[2]
                readonly property bool installed: modelData[3]
                Layout.fillWidth: true
                implicitHeight: cardRow.implicitHeight + 24
                RowLayout {
                    id: cardRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 12
                    Symbol {
                        objectName: "cardState"
                        name: card.installed ? "checkmark.circle.fill" : "circle.dashed"
                        size: 18
                        color: card.installed ? Theme.systemGreen : Theme.secondary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 3
                        Text {
                            text: card.modelData[0]
                            color: Theme.primary
                            font.pointSize: Theme.pt(13.5)
                            font.weight: Font.DemiBold
                        }
                        Text {
                            Layout.fillWidth: true
                            text: card.modelData[1]
                            color: Theme.secondary
                            font.pointSize: Theme.pt(11.5)
                            wrapMode: Text.Wrap
                        }
                        Text {
                            objectName: "cardPath"
                            Layout.fillWidth: true
                            text: card.path
                            textFormat: Text.PlainText
                            color: Theme.tertiary
                            font.pointSize: Theme.pt(10.5)
                            font.family: Theme.monospace
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                        }
                    }
                    KButton {
                        objectName: "cardShowButton"
                        visible: card.installed
                        controlSize: "small"
                        text: qsTr("Show")
                        onClicked: page.c.revealInFinder(card.path)
                    }
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        KButton {
            objectName: "installRackButton"
            kind: "prominent"
            controlSize: "large"
            symbol: "arrow.down.circle.fill"
            text: page.rack.allRackInstalled ? qsTr("Reinstall / Update Rack Plug-Ins")
                                             : qsTr("Install All Rack Plug-Ins")
            enabled: !page.c.isProcessing
            onClicked: page.c.startInstallRackPlugins()
        }
        KButton {
            objectName: "uninstallRackButton"
            visible: page.rack.rackVst2Installed || page.rack.rackAuInstalled
            controlSize: "large"
            destructive: true
            text: qsTr("Uninstall Rack Plug-Ins")
            enabled: !page.c.isProcessing
            onClicked: page.c.startUninstallRackPlugins()
        }
        RowLayout {
            objectName: "rackProgress"
            visible: page.c.isProcessing
            Layout.fillWidth: true
            spacing: 8
            KBusyIndicator {
                objectName: "rackSpinner"
                running: parent.visible
                implicitWidth: 18
                implicitHeight: 18
            }
            Text {
                objectName: "rackProgressTitle"
                Layout.fillWidth: true
                text: page.c.progressTitle
                textFormat: Text.PlainText
                color: Theme.secondary
                font.pointSize: Theme.pt(12)
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }

    Card {
        objectName: "howToBox"
        Layout.fillWidth: true
        fillOpacity: 0.035
        strokeOpacity: 0.07
        implicitHeight: howTo.implicitHeight + 28
        ColumnLayout {
            id: howTo
            anchors.fill: parent
            anchors.margins: 14
            spacing: 8
            Text {
                text: qsTr("How to use inside Ableton Live")
                color: Theme.primary
                font.pointSize: Theme.pt(13.5)
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "howToText"
                Layout.fillWidth: true
                text: qsTr("1. Click \"Install All Rack Plug-Ins\" above.\n2. In Ableton Settings \u2192 Plug-Ins, enable Use VST2 Plug-In System Folders (/Library/Audio/Plug-Ins/VST) and Use Audio Units v2, then Rescan.\n3. Drag Kelvarine or Kelvarine FX onto any track, choose any Intel VST2 or AU from the rack picker, and save your .als project normally\u2014state restores automatically on reopen.")
                textFormat: Text.PlainText
                color: Theme.secondary
                font.pointSize: Theme.pt(12.5)
                lineHeightMode: Text.FixedHeight
                lineHeight: 12.5 * 1.3 + 4
                wrapMode: Text.Wrap
            }
        }
    }
}
