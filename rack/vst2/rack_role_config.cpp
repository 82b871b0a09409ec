/*
 * Settles what a rack bundle presents itself as, starting from the instrument defaults. A manifest
 * that loads has the final word; the folder name is looked at only when none does.
 */
#include "rack/vst2/rack_role_config.h"

#include "core/bridge_manifest.h"
#include "platform/vst2/aeffect.h"
#include "rack/common/plugin_folders.h"

#include <cctype>

namespace kelvarine {

RackRoleConfig chooseRackRole(const std::string& bundlePath) {
    RackRoleConfig role{true, CCONST('K', 'L', 'g', 'I'), "Kelvarine"};
    BridgeManifest manifest;
    if (loadBridgeManifest(bundlePath, manifest)) {
        if (!manifest.pluginName.empty()) {
            role.name = manifest.pluginName;
        }
        if (manifest.uniqueId != 0) {
            role.uniqueId = manifest.uniqueId;
        }
        // Taken even when flags is 0, unlike an empty name or a zero id, so such a manifest makes
        // the rack an effect.
        role.isInstrument = (manifest.flags & effFlagsIsSynth) != 0;
        return role;
    }
    std::string folder = lastPathComponent(bundlePath);
    for (char& c : folder) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    // Matches anywhere in the upper-cased name, so "My fx Rack.vst" counts as an effect.
    if (folder.find("FX") != std::string::npos) {
        role = RackRoleConfig{false, CCONST('K', 'L', 'g', 'E'), "Kelvarine FX"};
    }
    return role;
}

} // namespace kelvarine
