/*
 * Builds and takes apart the paths with which a rack finds Intel plug-ins and its own settings.
 * The folder helpers add a fixed tail to a base folder through joinPath, and the extension helpers
 * work on what lastPathComponent leaves. These are plain string work, while pathExists and
 * holdsBridgeManifest ask the disk.
 */
#include "rack/common/plugin_folders.h"

#include "core/bridge_manifest.h"
#include "platform/foundation/files.h"

#include <sys/stat.h>

namespace kelvarine {

// An empty folder gives the name back unchanged, leading slashes included. Otherwise "/a//" and
// "//b" give "/a/b", and an empty name leaves "/a/".
std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    std::string out = folder;
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    size_t start = 0;
    while (start < name.size() && name[start] == '/') {
        ++start;
    }
    if (out != "/") {
        out += '/';
    }
    out.append(name, start, std::string::npos);
    return out;
}

std::string vaultVst2Folder() {
    return joinPath(foundation::userApplicationSupportFolder(), "Kelvarine/Vault/VST2");
}

std::string vaultAuFolder() {
    return joinPath(foundation::userApplicationSupportFolder(), "Kelvarine/Vault/AU");
}

std::string userVst2Folder() {
    return joinPath(foundation::homeFolder(), "Library/Audio/Plug-Ins/VST");
}

std::string userComponentsFolder() {
    return joinPath(foundation::homeFolder(), "Library/Audio/Plug-Ins/Components");
}

std::string rackConfigPath() {
    return joinPath(foundation::userApplicationSupportFolder(), "Kelvarine/config.json");
}

std::string lastPathComponent(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') {
        --end;
    }
    // For "/a/b//" end is 4, so the search starts at index 3, finds the slash at 2 and yields "b".
    // For "/" end is 0 and start becomes 1, which the check below turns into "".
    size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    return end > start ? path.substr(start, end - start) : std::string();
}

std::string pathExtension(const std::string& path) {
    std::string name = lastPathComponent(path);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    return name.substr(dot + 1);
}

std::string lastComponentWithoutExtension(const std::string& path) {
    std::string name = lastPathComponent(path);
    size_t dot = name.rfind('.');
    // A leading dot belongs to the name, so ".vst" stays whole, while "Synth.1.vst" gives
    // "Synth.1".
    if (dot == std::string::npos || dot == 0) {
        return name;
    }
    return name.substr(0, dot);
}

bool pathExists(const std::string& path) {
    struct stat st {};
    // stat also fails for a dangling link, which therefore counts as missing.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool holdsBridgeManifest(const std::string& bundlePath) {
    return pathExists(bridgeManifestPath(bundlePath));
}

} // namespace kelvarine
