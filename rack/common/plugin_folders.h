// The folders the racks look in for Intel plug-ins: the Vault the back end fills, the standard
// plug-in folders of the system and of the user, and "Kelvarine/config.json" with the user's
// custom folders. Every path derives from the platform's home and Application Support helpers.
#pragma once

#include <string>

namespace kelvarine {

inline constexpr char kSystemVst2Folder[] = "/Library/Audio/Plug-Ins/VST";
inline constexpr char kSystemComponentsFolder[] = "/Library/Audio/Plug-Ins/Components";

// Joins two path parts with exactly one separator between them.
std::string joinPath(const std::string& folder, const std::string& name);

// <Application Support>/Kelvarine/Vault/VST2 and .../Vault/AU.
std::string vaultVst2Folder();
std::string vaultAuFolder();
// <home>/Library/Audio/Plug-Ins/VST and .../Components.
std::string userVst2Folder();
std::string userComponentsFolder();
// <Application Support>/Kelvarine/config.json.
std::string rackConfigPath();

// The last path component ("" for "" and "/").
std::string lastPathComponent(const std::string& path);
// The text after the last '.' of the last component ("" when it has none or starts with it).
std::string pathExtension(const std::string& path);
// The last component without its extension.
std::string lastComponentWithoutExtension(const std::string& path);

// True when something (any kind of file) exists at the path, links followed.
bool pathExists(const std::string& path);
// True when the bundle holds "Contents/Resources/bridge_manifest.json": one of our own.
bool holdsBridgeManifest(const std::string& bundlePath);

} // namespace kelvarine
