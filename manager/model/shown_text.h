// How the views show a text that may be very long (a back end's standard error): trimmed at
// both ends and cut to a bounded first part, looking at no more of the text than that needs.
#pragma once

#include <QString>

namespace kelvarine {

struct ShownText {
    QString text; // the part shown, ending in "…" when cut
    bool cut = false;
    qsizetype hidden = 0; // characters of the trimmed text that are not shown
};

// The text without white space and new lines at both ends, cut after `limit` characters
// (never inside a surrogate pair) with "…" appended when it is longer.
ShownText shownText(const QString& text, qsizetype limit);

} // namespace kelvarine
