// The status of one Intel plug-in in the scan report, and its JSON text.
#pragma once

#include <QString>

#include <optional>

namespace kelvarine {

enum class PluginStatusKind { ready, bridged, legacyAU };

// "ready", "bridged" or "legacy_au": the report's text of a status.
QString pluginStatusJsonText(PluginStatusKind kind);
// The status a report text names; none for any other text (exact, case-sensitive).
std::optional<PluginStatusKind> pluginStatusFromJsonText(const QString& text);

// "ready", "bridged" or "legacyAU": the name the views use for a status.
QString pluginStatusKey(PluginStatusKind kind);
std::optional<PluginStatusKind> pluginStatusFromKey(const QString& key);

inline size_t qHash(PluginStatusKind kind, size_t seed = 0) noexcept {
    return seed ^ static_cast<size_t>(kind);
}

} // namespace kelvarine
