// The status of one Intel plug-in in the scan report, and its JSON text.
#pragma once

#include <QString>

#include <optional>

namespace kelvarine {

// vaultMissing: bridged into the Vault, but its Vault entry is not there (a Vault on a drive that
// is not connected, an entry taken out by hand): shown, never restored.
enum class PluginStatusKind { ready, bridged, legacyAU, vaultMissing };

// "ready", "bridged", "legacy_au" or "vault_missing": the report's text of a status.
QString pluginStatusJsonText(PluginStatusKind kind);
// The status a report text names; none for any other text (exact, case-sensitive).
std::optional<PluginStatusKind> pluginStatusFromJsonText(const QString& text);

// "ready", "bridged", "legacyAU" or "vaultMissing": the name the views use for a status.
QString pluginStatusKey(PluginStatusKind kind);
std::optional<PluginStatusKind> pluginStatusFromKey(const QString& key);

inline size_t qHash(PluginStatusKind kind, size_t seed = 0) noexcept {
    return seed ^ static_cast<size_t>(kind);
}

} // namespace kelvarine
