/*
 * Reads a bounded config file and turns its JSON into a list of folders to scan.
 * loadCustomScanDirs fetches the text and hands it to parseCustomScanDirs, which skips an unusable
 * entry and keeps the rest. Failures come back as an empty list, so a caller cannot tell a broken
 * file from one that names no folders.
 */
#include "rack/common/custom_scan_dirs.h"

#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "rack/common/plugin_folders.h"

#include <cctype>

namespace kelvarine {

std::vector<CustomDirConfigEntry> parseCustomScanDirs(std::string_view text) {
    std::vector<CustomDirConfigEntry> out;
    auto root = foundation::parseJson(text);
    if (!root || !root->is_object()) {
        return out;
    }
    auto dirs = root->find("customDirs");
    if (dirs == root->end() || !dirs->is_array()) {
        return out;
    }
    for (const auto& item : *dirs) {
        // Counts the entries taken, not those read, so skipped ones use up none of the limit.
        if (out.size() >= kMaxCustomScanDirs) {
            break;
        }
        if (!item.is_object()) {
            continue;
        }
        auto path = item.find("path");
        if (path == item.end() || !path->is_string() ||
            path->get_ref<const std::string&>().empty()) {
            continue;
        }
        CustomDirConfigEntry entry;
        entry.path = path->get<std::string>();
        auto format = item.find("format");
        if (format != item.end() && format->is_string()) {
            entry.format = format->get<std::string>();
            for (char& c : entry.format) {
                c = char(std::tolower(static_cast<unsigned char>(c)));
            }
        } else {
            // A format that is present but not a string also ends up here.
            entry.format = "all";
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<CustomDirConfigEntry> loadCustomScanDirs() {
    std::string text;
    if (!foundation::readRegularFileBounded(rackConfigPath(), kMaxRackConfigBytes, text)) {
        return {};
    }
    return parseCustomScanDirs(text);
}

} // namespace kelvarine
