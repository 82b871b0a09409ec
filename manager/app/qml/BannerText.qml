// A status banner's message in at most two lines. When the whole message does not fit, the
// plug-in name in it (nameStart, nameLength) and the paths in it (pathSpans: position, length,
// position, length...) are shortened first, each down to a few characters (a name keeps its
// start, a path its end), so that the reason stays in view; only then is the end cut.
import QtQuick

Text {
    id: banner

    property string message
    property int nameStart: -1
    property int nameLength: 0
    property var pathSpans: []
    // The fewest characters of the name, or of a path, that stay.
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
        text = fitted(message, nameStart, nameLength, pathSpans, width, font)
    }
    onMessageChanged: refit()
    onPathSpansChanged: refit()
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

    // The shortenable parts of the message, in order: the name (keeps its start) and the
    // paths (keep their end), those longer than nameKept.
    function spansOf(message, start, length, paths) {
        const spans = []
        if (start >= 0 && length > nameKept && start + length <= message.length)
            spans.push({ start: start, length: length, head: true })
        for (let i = 0; i + 1 < (paths ? paths.length : 0); i += 2) {
            const s = paths[i], n = paths[i + 1]
            if (s >= 0 && n > nameKept && s + n <= message.length)
                spans.push({ start: s, length: n, head: false })
        }
        spans.sort((a, b) => a.start - b.start)
        return spans.filter((span, i) => i === 0 || span.start >= spans[i - 1].start + spans[i - 1].length)
    }

    // The message with each part longer than its `kept` characters shortened to them (never
    // inside a surrogate pair): a name to its start and an ellipsis, a path to an ellipsis and
    // its end, from a "/" where one is.
    function shortened(message, spans) {
        let out = "", at = 0
        for (const span of spans) {
            const kept = span.kept
            const end = span.start + span.length
            out += message.slice(at, span.start)
            at = end
            if (span.length <= kept) {
                out += message.slice(span.start, end)
            } else if (span.head) {
                let cut = span.start + kept
                const last = message.charCodeAt(cut - 1)
                if (last >= 0xd800 && last <= 0xdbff)
                    --cut
                while (cut > span.start && message.charAt(cut - 1) === " ")
                    --cut
                out += message.slice(span.start, cut) + Theme.ellipsis
            } else {
                let from = end - kept
                const first = message.charCodeAt(from)
                if (first >= 0xdc00 && first <= 0xdfff)
                    ++from
                let tail = message.slice(from, end)
                const slash = tail.indexOf("/")
                if (slash > 0)
                    tail = tail.slice(slash)
                out += Theme.ellipsis + tail
            }
        }
        return out + message.slice(at)
    }

    // The largest k in [low, high] for which the candidate fits; -1 when none does.
    function largestFitting(candidate, low, high) {
        if (high < low || !fits(candidate(low)))
            return -1
        while (low < high) {
            const mid = Math.ceil((low + high) / 2)
            if (fits(candidate(mid)))
                low = mid
            else
                high = mid - 1
        }
        return low
    }

    // The paths give way first, the name whole; then the name too, the paths at their fewest.
    function fitted(message, start, length, paths, width, font) {
        const spans = spansOf(message, start, length, paths)
        if (spans.length === 0 || width <= 0)
            return message
        probe.font = font
        probe.width = width
        if (fits(message))
            return message
        const withKept = (pathKept, nameKept) =>
            shortened(message, spans.map(span => Object.assign({}, span, { kept: span.head ? nameKept : pathKept })))
        let longestPath = 0, nameLength = 0
        for (const span of spans) {
            if (span.head)
                nameLength = span.length
            else
                longestPath = Math.max(longestPath, span.length)
        }
        const pathKept = largestFitting(k => withKept(k, nameLength), nameKept, longestPath - 1)
        if (pathKept >= 0)
            return withKept(pathKept, nameLength)
        const kept = largestFitting(k => withKept(nameKept, k), nameKept, nameLength - 1)
        return withKept(nameKept, Math.max(kept, nameKept))
    }
}
