/*
 * Derives the texts a plug-in row displays and the hash that goes with the item's equality.
 */
#include "manager/model/intel_plugin_item.h"

namespace kelvarine {

QString displayFormatOf(const QString& format) {
    if (format == u"au") {
        return QStringLiteral("AU");
    }
    if (format == u"vst2") {
        return QStringLiteral("VST2");
    }
    if (format == u"vst3") {
        return QStringLiteral("VST3");
    }
    return format.toUpper();
}

QString IntelPluginItem::displayFormat() const {
    return displayFormatOf(format);
}

QString IntelPluginItem::shownPath() const {
    // An empty vaultPath marks a plug-in that is not vaulted; a wrapperPath is then ignored even
    // if it is set.
    if (vaultPath.isEmpty()) {
        return originalPath;
    }
    return wrapperPath.isEmpty() ? vaultPath : wrapperPath;
}

// Hashes the same fields that the defaulted operator== compares, so equal items have equal hashes.
// A field left out of that comparison must not be hashed here.
size_t qHash(const IntelPluginItem& item, size_t seed) noexcept {
    return qHashMulti(seed, item.id, item.name, item.vendor, item.version, item.format, item.status,
                      item.archs, item.originalPath, item.bundlePath, item.wrapperPath,
                      item.vaultPath, item.auType, item.hasVst2Counterpart);
}

} // namespace kelvarine
