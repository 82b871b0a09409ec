// The VST 2 rack's entry points: VSTPluginMain and main_macho, the same function.
#include "core/host_launch.h"
#include "platform/foundation/cocoa_autorelease.h"
#include "rack/vst2/bridge_rack_vst2_plugin.h"

#include <memory>

namespace {

const char gRackVst2Tag = 0;

AEffect* rackEntry(audioMasterCallback host) {
    if (!host) {
        return nullptr;
    }
    kelvarine::cocoa::AutoreleaseScope pool;
    kelvarine::pinCurrentBundleForObjC(&gRackVst2Tag);
    const std::string bundle = kelvarine::bundlePathForSymbol(&gRackVst2Tag);
    auto plugin = std::make_unique<kelvarine::BridgeRackVst2Plugin>(
        kelvarine::chooseRackRole(bundle), host, bundle);
    return plugin.release()->record(); // the DAW owns it now; effClose ends it
}

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host) {
    return rackEntry(host);
}

extern "C" __attribute__((visibility("default"))) AEffect* main_macho(audioMasterCallback host) {
    return rackEntry(host);
}
