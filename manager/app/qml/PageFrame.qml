// The frame of the rack and locations pages: a scrolling column under a header with an
// icon tile, a title and a subtitle.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

Flickable {
    id: frame

    property color tint: Theme.accent
    property string symbol
    property string title
    property string subtitle
    default property alias content: column.data

    contentWidth: width
    contentHeight: column.implicitHeight + 44
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: KScrollBar { policy: ScrollBar.AlwaysOn }

    ColumnLayout {
        id: column
        x: 22
        y: 22
        width: frame.width - 44
        spacing: 18

        RowLayout {
            objectName: "pageHeader"
            Layout.fillWidth: true
            spacing: 14
            Rectangle {
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 52
                Layout.preferredHeight: 52
                radius: 14
                color: Theme.alpha(frame.tint, 0.16)
                Symbol {
                    anchors.centerIn: parent
                    name: frame.symbol
                    size: 24
                    bold: true
                    color: frame.tint
                }
            }
            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "pageTitle"
                    text: frame.title
                    color: Theme.primary
                    font.pointSize: Theme.pt(20)
                    font.bold: true
                }
                Text {
                    objectName: "pageSubtitle"
                    Layout.fillWidth: true
                    text: frame.subtitle
                    color: Theme.secondary
                    font.pointSize: Theme.pt(13)
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
