// Discovery of the Intel-only VST 2 and Audio Unit plug-ins a rack can load: the Vault first,
// then the standard plug-in folders, then the user's custom folders; one sorted list.
#pragma once

#include "platform/corefoundation/cf_base.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace kelvarine {

// One plug-in that a rack can load.
struct DiscoveredIntelPlugin {
    std::string name;
    std::string vendor;
    std::string format;  // "vst2" or "au"
    std::string path;    // the bundle as found (inside the Vault for a Vault record)
    std::string classId; // Audio Unit "%x_%x_%x" of type, subtype, manufacturer; VST 2 empty
    bool isVault = false;
};

// Bounds of each scanned root's walk, so that a custom folder such as "/" cannot hold up the
// DAW nor hide the folders scanned after it: folders below the root deeper than kMaxScanDepth
// are not entered; of a folder, the first kMaxFolderEntries names in sorted order are walked
// (at most kMaxFolderReadEntries names are read to find them); and the walk of one root stops
// after kMaxScanEntries entries. All roots of a run together walk at most kMaxRunEntries
// entries, which bounds the time of a run over many large custom folders. A root whose walk
// left something out is reported as cut short.
inline constexpr int kMaxScanDepth = 10;
inline constexpr std::size_t kMaxFolderEntries = 10000;
inline constexpr std::size_t kMaxFolderReadEntries = 1000000;
inline constexpr std::size_t kMaxScanEntries = 100000;
inline constexpr std::size_t kMaxRunEntries = 1000000;

// What one discovery run shares between its root walks.
struct DiscoveryRun {
    std::unordered_set<std::string> seen; // dedupe keys: format "|" bundle name lower-cased
    std::size_t entriesPerRoot = kMaxScanEntries;
    std::size_t entriesPerFolder = kMaxFolderEntries;
    std::size_t entriesLeftInRun = kMaxRunEntries;
    // The roots whose walk was cut short by a bound above, each once, in scan order.
    std::vector<std::string> cutShortRoots;
};

// Every plug-in found, sorted by name (case-insensitive), then format ("au" before "vst2").
// cutShortRoots, when given, receives the scanned folders whose walk was cut short.
// Main thread (the rack view); never fails: what cannot be read contributes nothing.
std::vector<DiscoveredIntelPlugin>
discoverIntelPlugins(std::vector<std::string>* cutShortRoots = nullptr);

// Walks one folder tree (a root, with a budget of its own) for bundles with the extension
// ("vst" or "component", any letter case) and appends records of the format ("vst2" or "au").
// Links are never followed below the root; a matching bundle is never walked into.
void scanDirectoryRecursive(const std::string& folder, const std::string& extension,
                            const std::string& format, bool isVault, DiscoveryRun& run,
                            std::vector<DiscoveredIntelPlugin>& out);

// "vst" for "vst2", "component" for "au", "" for any other format.
std::string bundleExtensionForFormat(const std::string& format);

// True when discovery would list the bundle as a plug-in of the format: a folder with the
// format's extension, not one of our own bundles, with an Intel-only executable and (for an
// Audio Unit) at least one usable component entry.
bool discoveryAcceptsBundle(const std::string& bundlePath, const std::string& format);

// A four-character code from an Info.plist value (0 when it gives none).
uint32_t parseFourCC(CFTypeRef value);

// What the picker shows in its "Source" column.
const char* discoverySourceLabel(const DiscoveredIntelPlugin& plugin);

} // namespace kelvarine
