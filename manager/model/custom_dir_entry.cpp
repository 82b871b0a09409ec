/*
 * Maps a format tag to its label by exact, case-sensitive comparison; a tag outside the four known
 * ones, such as "clap", falls through to upper-casing and an empty tag stays empty.
 */
#include "manager/model/custom_dir_entry.h"

namespace kelvarine {

QString CustomDirEntry::displayFormat() const {
    if (format == u"all") {
        return QStringLiteral("ALL (VST2 / AU / VST3)");
    }
    if (format == u"vst2") {
        return QStringLiteral("VST2");
    }
    if (format == u"au") {
        return QStringLiteral("AU");
    }
    if (format == u"vst3") {
        return QStringLiteral("VST3");
    }
    return format.toUpper();
}

} // namespace kelvarine
