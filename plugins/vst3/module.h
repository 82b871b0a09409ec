// The wrapper image's process-wide state: its bundle path and manifest, loaded once by the
// module entry points (bundleEntry / ModuleEntry, GetPluginFactory) and copied by every
// instance the factory creates.
#pragma once

#include "core/bridge_manifest.h"
#include "pluginterfaces/base/funknown.h"

#include <string>

namespace kelvarine {

// The private interface id through which a separately created controller finds the
// component it belongs to: the 16 ASCII bytes "kvarine1LinkV301".
extern const Steinberg::FUID kBridgeSiblingIID;

// The private interface id of the component's IBridgeSplitLink face (split_controller.h): the
// 16 ASCII bytes "kvarine1SplitHd1".
extern const Steinberg::FUID kBridgeSplitLinkIID;

// A copy of the loaded manifest and bundle path (any thread). The manifest is written only by
// the entry points before the DAW can see a class.
struct WrapperIdentity {
    BridgeManifest manifest;
    std::string bundlePath;
};
const BridgeManifest& wrapperManifest();
const std::string& wrapperBundlePath();

// Loads the manifest when not loaded yet (every entry point tries again until it succeeds);
// the bundle path comes from the bundle reference when given, else from the image holding
// symbol.
void loadWrapperManifest(const void* symbol);

} // namespace kelvarine
