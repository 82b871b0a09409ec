#include "manager/model/plugin_status_kind.h"

namespace kelvarine {

QString pluginStatusJsonText(PluginStatusKind kind) {
    switch (kind) {
    case PluginStatusKind::ready:
        return QStringLiteral("ready");
    case PluginStatusKind::bridged:
        return QStringLiteral("bridged");
    case PluginStatusKind::legacyAU:
        return QStringLiteral("legacy_au");
    }
    return {};
}

std::optional<PluginStatusKind> pluginStatusFromJsonText(const QString& text) {
    for (auto kind :
         {PluginStatusKind::ready, PluginStatusKind::bridged, PluginStatusKind::legacyAU}) {
        if (text == pluginStatusJsonText(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

QString pluginStatusKey(PluginStatusKind kind) {
    return kind == PluginStatusKind::legacyAU ? QStringLiteral("legacyAU")
                                              : pluginStatusJsonText(kind);
}

std::optional<PluginStatusKind> pluginStatusFromKey(const QString& key) {
    for (auto kind :
         {PluginStatusKind::ready, PluginStatusKind::bridged, PluginStatusKind::legacyAU}) {
        if (key == pluginStatusKey(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

} // namespace kelvarine
