// How the views show a text that may be very long (a back end's standard error): trimmed at
// both ends and cut to a bounded first part, looking at no more of the text than that needs.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kelvarine {

struct ShownText {
    QString text; // the part shown, ending in "…" when cut
    bool cut = false;
    qsizetype hidden = 0; // characters of the trimmed text that are not shown
};

// The text without white space and new lines at both ends, cut after `limit` characters
// (never inside a surrogate pair) with "…" appended when it is longer.
ShownText shownText(const QString& text, qsizetype limit);

// A part of a text: its first character's position and its length; none has start -1.
struct TextSpan {
    qsizetype start = -1;
    qsizetype length = 0;
    bool operator==(const TextSpan&) const = default;
};

// Where a part of `text` lies in what shownText(text, ...) gave: moved by the white space
// trimmed at the start, shortened where the shown text was cut, none when nothing of it
// is shown.
TextSpan spanInShownText(const QString& text, const ShownText& shown, TextSpan span);

// The absolute paths in a message (a back end's or a host's reason), at most `limit` of them
// in order. First each of knownPaths found whole (with what follows it from a "/" up to the
// end mark, e.g. a bundle's executable in it), then the others: each begins with "/" at
// the start or after a space, "(" or "[", and ends before ": ", "; ", ", ", ". ", " (", ")",
// "]", a line break or the end, and after the word that holds its last "/" (the words of a
// sentence after a path are not part of it, nor are the words of a last name with spaces).
QList<TextSpan> pathSpans(const QString& text, const QStringList& knownPaths = {},
                          qsizetype limit = 16);

} // namespace kelvarine
