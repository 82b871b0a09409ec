// The result banner of the rack and locations pages: the controller's status banner in two
// lines at most, a red octagon for a failure or a green check, and a button to dismiss it.
// Shown while the controller has a banner.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: banner

    required property var controller
    readonly property var c: controller

    visible: c.hasStatusBanner
    implicitHeight: bannerRow.implicitHeight + 20
    radius: 8
    color: Theme.alpha(c.bannerIsError ? Theme.systemRed : Theme.systemGreen, 0.12)
    RowLayout {
        id: bannerRow
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8
        Symbol {
            objectName: "bannerSymbol"
            name: banner.c.bannerIsError ? "exclamationmark.octagon.fill" : "checkmark.circle.fill"
            size: 14
            color: banner.c.bannerIsError ? Theme.systemRed : Theme.systemGreen
        }
        BannerText {
            objectName: "bannerText"
            Layout.fillWidth: true
            message: banner.c.bannerText
            nameStart: banner.c.bannerNameStart
            nameLength: banner.c.bannerNameLength
            pathSpans: banner.c.bannerPathSpans
        }
        KButton {
            objectName: "bannerDismissButton"
            kind: "plain"
            symbol: "xmark"
            symbolSize: 10.5
            symbolBold: true
            foreground: Theme.secondary
            onClicked: banner.c.dismissBanner()
        }
    }
}
