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
    const qsizetype end = std::min(span.start + span.length - trimmed,
                                   shown.text.size() - (shown.cut ? 1 : 0));
    if (end <= start) {
        return {};
    }
    return {start, end - start};
}

} // namespace kelvarine
