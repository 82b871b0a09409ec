/*
 * Shortens a long text for display and finds the paths in it. shownText() trims and cuts,
 * pathSpans() locates paths in the text it is given, and spanInShownText() carries a position in
 * the full text over to the shortened one. The functions keep no state, and positions count UTF-16
 * units, so a surrogate pair takes two.
 */
#include "manager/model/shown_text.h"

#include <algorithm>

namespace kelvarine {

ShownText shownText(const QString& text, qsizetype limit) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).isSpace()) {
        ++begin;
    }
    while (end > begin && text.at(end - 1).isSpace()) {
        --end;
    }
    ShownText shown;
    if (end - begin <= limit) {
        shown.text = text.sliced(begin, end - begin);
        return shown;
    }
    // A negative limit counts as 0 here, so the cut cannot fall before begin. For "  abcdef " and
    // limit 4, begin is 2, end is 8 and the cut is at 6, which gives "abcd…" with 2 hidden.
    qsizetype cutAt = begin + std::max<qsizetype>(limit, 0);
    if (cutAt > begin && text.at(cutAt - 1).isHighSurrogate()) {
        --cutAt;
    }
    // No white space before the ellipsis.
    while (cutAt > begin && text.at(cutAt - 1).isSpace()) {
        --cutAt;
    }
    shown.text = text.sliced(begin, cutAt - begin) + QChar(0x2026);
    shown.cut = true;
    // Measured from the final cut, so white space dropped before the ellipsis counts as hidden:
    // "ab cdef" with limit 3 shows "ab…" and hides 5.
    shown.hidden = end - cutAt;
    return shown;
}

TextSpan spanInShownText(const QString& text, const ShownText& shown, TextSpan span) {
    if (span.start < 0 || span.length <= 0 || span.start + span.length > text.size()) {
        return {};
    }
    qsizetype trimmed = 0;
    while (trimmed < text.size() && text.at(trimmed).isSpace()) {
        ++trimmed;
    }
    const qsizetype start = std::max<qsizetype>(span.start - trimmed, 0);
    // The ellipsis is not part of the original, so a span stops before it. With "  abcdef " cut to
    // "abcd…", the span {4, 4} gets start 2 and end min(6, 4), which gives {2, 2}.
    const qsizetype end =
        std::min(span.start + span.length - trimmed, shown.text.size() - (shown.cut ? 1 : 0));
    if (end <= start) {
        return {};
    }
    return {start, end - start};
}

namespace {

// A colon, semicolon, comma or full stop counts only before a space, so the dot in "a.vst3" stays
// in the path. A space counts only before "(", since names may hold spaces.
bool endsPath(const QString& text, qsizetype at) {
    const QChar c = text.at(at);
    if (c == u')' || c == u']' || c == u'\n' || c == u'\r') {
        return true;
    }
    if (at + 1 >= text.size() || text.at(at + 1) != u' ') {
        return c == u' ' && at + 1 < text.size() && text.at(at + 1) == u'(';
    }
    return c == u':' || c == u';' || c == u',' || c == u'.';
}

bool startsPath(const QString& text, qsizetype at) {
    return text.at(at) == u'/' && at + 1 < text.size() && !text.at(at + 1).isSpace() &&
           (at == 0 || text.at(at - 1) == u' ' || text.at(at - 1) == u'(' ||
            text.at(at - 1) == u'[');
}

// Where a path that begins at `at` ends: at the first end mark from `from` on, or (unless
// `wholeWords`) after the word with the last "/" before that mark.
qsizetype pathEnd(const QString& text, qsizetype at, qsizetype from, bool wholeWords) {
    qsizetype end = from;
    while (end < text.size() && !endsPath(text, end)) {
        ++end;
    }
    const qsizetype lastSlash = text.lastIndexOf(u'/', end - 1);
    // In "/a/b c/d is bad" there is no end mark, so end is 15; the last slash is at 6 and the next
    // space at 8, which leaves "/a/b c/d".
    const qsizetype wordEnd = lastSlash >= at ? text.indexOf(u' ', lastSlash) : -1;
    if (!wholeWords && wordEnd >= 0 && wordEnd < end) {
        end = wordEnd;
    }
    // A sentence's full stop after the path is not part of it.
    if (end == text.size() && end - 1 > at + 1 && text.at(end - 1) == u'.') {
        --end;
    }
    return end;
}

} // namespace

QList<TextSpan> pathSpans(const QString& text, const QStringList& knownPaths, qsizetype limit) {
    QList<TextSpan> spans;
    const auto taken = [&spans](qsizetype start, qsizetype end) {
        for (const TextSpan& span : spans) {
            if (start < span.start + span.length && span.start < end) {
                return true;
            }
        }
        return false;
    };
    QStringList known;
    for (const QString& path : knownPaths) {
        if (path.size() > 1 && path.startsWith(u'/') && !known.contains(path)) {
            known.append(path);
        }
    }
    // The longest first, so that a path is not taken for a folder of it.
    std::sort(known.begin(), known.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& path : known) {
        for (qsizetype at = text.indexOf(path); at >= 0 && spans.size() < limit;
             at = text.indexOf(path, at + 1)) {
            if (!startsPath(text, at)) {
                continue;
            }
            qsizetype end = at + path.size();
            if (end < text.size() && text.at(end) == u'/') {
                end = std::max(end, pathEnd(text, at, end, true));
            }
            if (!taken(at, end)) {
                spans.append({at, end - at});
            }
        }
    }
    // The known paths have already used their part of limit, so this scan only fills what is left,
    // and it skips a start that lies inside a known path.
    for (qsizetype at = 0; at < text.size() && spans.size() < limit; ++at) {
        if (!startsPath(text, at) || taken(at, at + 1)) {
            continue;
        }
        const qsizetype end = std::max(pathEnd(text, at, at + 1, false), at + 1);
        if (!taken(at, end)) {
            spans.append({at, end - at});
        }
        at = end - 1;
    }
    // Known paths were added by length rather than by place, so the order in the text has to be
    // restored.
    std::sort(spans.begin(), spans.end(),
              [](const TextSpan& a, const TextSpan& b) { return a.start < b.start; });
    return spans;
}

} // namespace kelvarine
