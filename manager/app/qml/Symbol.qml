// A symbol image by its name, drawn from the icon font.
import QtQuick
import "symbols.js" as Symbols

Text {
    property string name
    property real size: 14
    property bool bold: false

    text: Symbols.glyph(name)
    font.family: "Material Icons"
    font.pointSize: Theme.pt(size * 1.15)
    font.bold: bold
    color: Theme.primary
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
}
