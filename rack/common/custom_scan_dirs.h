// The user's custom plug-in folders as the racks read them from "Kelvarine/config.json".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarine {

// One folder of the "customDirs" list: a non-empty path and its format, lower-cased ("all"
// when the entry has none). The racks act on "vst2", "au" and "all" and ignore the others.
struct CustomDirConfigEntry {
    std::string path;
    std::string format;
};

// Largest config.json read, and most folders taken from it.
inline constexpr std::size_t kMaxRackConfigBytes = 1 << 20;
inline constexpr std::size_t kMaxCustomScanDirs = 256;

// The folders of <Application Support>/Kelvarine/config.json in file order; empty when the
// file is missing, too large, not JSON, not an object or without a "customDirs" array.
std::vector<CustomDirConfigEntry> loadCustomScanDirs();

// The same from the file's text.
std::vector<CustomDirConfigEntry> parseCustomScanDirs(std::string_view text);

} // namespace kelvarine
