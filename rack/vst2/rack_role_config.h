// The role of a VST 2 rack bundle: instrument or effect, unique id and name, chosen when the
// DAW loads it, from the bundle's own manifest or from the name it was installed under.
#pragma once

#include <cstdint>
#include <string>

namespace kelvarine {

struct RackRoleConfig {
    bool isInstrument = true;
    int32_t uniqueId = 0;
    std::string name;
};

// Default: the instrument 'KLgI' "Kelvarine". A manifest with a target path gives its
// "pluginName", "uniqueId" (when not 0) and the instrument flag (0x100 of "flags"); otherwise a
// folder name holding "FX" (any letter case) gives the effect 'KLgE' "Kelvarine FX".
RackRoleConfig chooseRackRole(const std::string& bundlePath);

} // namespace kelvarine
