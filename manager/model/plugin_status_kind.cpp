/*
 * Translates plug-in statuses to and from two vocabularies, the report's text and the name used by
 * views. Each reverse lookup tries the listed statuses through its forward function, so a spelling
 * is written in one place only. The two vocabularies differ in legacyAU and vaultMissing.
 */
#include "manager/model/plugin_status_kind.h"

namespace kelvarine {
namespace {

// Both reverse lookups search this list, so a new status must be added here too, or its text would
// be written but not recognised.
constexpr PluginStatusKind kAllPluginStatusKinds[] = {
    PluginStatusKind::ready, PluginStatusKind::bridged, PluginStatusKind::legacyAU,
    PluginStatusKind::vaultMissing};

} // namespace

QString pluginStatusJsonText(PluginStatusKind kind) {
    switch (kind) {
    case PluginStatusKind::ready:
        return QStringLiteral("ready");
    case PluginStatusKind::bridged:
        return QStringLiteral("bridged");
    case PluginStatusKind::legacyAU:
        return QStringLiteral("legacy_au");
    case PluginStatusKind::vaultMissing:
        return QStringLiteral("vault_missing");
    }
    // Reached only by a value outside the named statuses, which gives an empty text.
    return {};
}

std::optional<PluginStatusKind> pluginStatusFromJsonText(const QString& text) {
    for (auto kind : kAllPluginStatusKinds) {
        if (text == pluginStatusJsonText(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

QString pluginStatusKey(PluginStatusKind kind) {
    switch (kind) {
    case PluginStatusKind::legacyAU:
        return QStringLiteral("legacyAU");
    case PluginStatusKind::vaultMissing:
        return QStringLiteral("vaultMissing");
    // ready and bridged read the same in both vocabularies.
    default:
        return pluginStatusJsonText(kind);
    }
}

// Matches exactly: "legacyAU" is found, while the report's "legacy_au" gives none.
std::optional<PluginStatusKind> pluginStatusFromKey(const QString& key) {
    for (auto kind : kAllPluginStatusKinds) {
        if (key == pluginStatusKey(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

} // namespace kelvarine
