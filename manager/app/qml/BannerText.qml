// A status banner's message in at most two lines. When the whole message does not fit, the
// plug-in name in it (nameStart, nameLength) is shortened first, down to its first few
// characters, so that the reason after the name stays in view; only then is the end cut.
import QtQuick

Text {
    id: banner

    property string message
    property int nameStart: -1
    property int nameLength: 0
    // The fewest characters of the name that stay.
    property int nameKept: 12
    readonly property bool nameShortened: text !== message

    textFormat: Text.PlainText
    color: Theme.primary
    font.pointSize: Theme.pt(12)
    wrapMode: Text.Wrap
    maximumLineCount: 2
    elide: Text.ElideRight
    // Fitted anew when the message or the room changes (set, not bound: the text it sets
    // changes the width that a layout gives it).
    function refit() {
        text = fitted(message, nameStart, nameLength, width, font)
    }
    onMessageChanged: refit()
    onNameStartChanged: refit()
    onNameLengthChanged: refit()
    onWidthChanged: refit()
    onFontChanged: refit()
    Component.onCompleted: refit()

    // Lays a candidate out as the banner would, without a line limit.
    Text {
        id: probe
        visible: false
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }

    function fits(candidate) {
        probe.text = candidate
        return probe.lineCount <= banner.maximumLineCount
    }

    // The message with the name cut after `kept` characters (never inside a surrogate pair
    // nor before a space) and an ellipsis in place of the rest.
    function withName(message, start, length, kept) {
        let end = start + kept
        const last = message.charCodeAt(end - 1)
        if (last >= 0xd800 && last <= 0xdbff)
            --end
        while (end > start && message.charAt(end - 1) === " ")
            --end
        return message.slice(0, end) + Theme.ellipsis + message.slice(start + length)
    }

    function fitted(message, start, length, width, font) {
        if (start < 0 || length <= nameKept || start + length > message.length || width <= 0)
            return message
        probe.font = font
        probe.width = width
        if (fits(message))
            return message
        // The most characters of the name that let the whole message fit.
        let low = nameKept, high = length - 1
        if (!fits(withName(message, start, length, low)))
            return withName(message, start, length, low)
        while (low < high) {
            const mid = Math.ceil((low + high) / 2)
            if (fits(withName(message, start, length, mid)))
                low = mid
            else
                high = mid - 1
        }
        return withName(message, start, length, low)
    }
}
