// The exported entry points VSTPluginMain and main_macho, and the image's bundle path and
// manifest, read at most once successfully per process and copied by every instance.
#include "core/host_launch.h"
#include "platform/foundation/cocoa_autorelease.h"
#include "plugins/vst2/bridge_plugin.h"

#include <memory>
#include <mutex>

#define KL_WRAPPER_EXPORT extern "C" __attribute__((visibility("default")))

KL_WRAPPER_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster);

namespace kelvarine {
namespace {

std::mutex gVst2BundleMtx;
std::string gVst2BundlePath;
BridgeManifest gVst2Manifest;
bool gVst2ManifestLoaded = false;

} // namespace

// Any thread the DAW loads plug-ins on. No host call is made here.
AEffect* createVst2Instance(audioMasterCallback audioMaster) {
    const void* symbol = reinterpret_cast<const void*>(&VSTPluginMain);
    cocoa::AutoreleaseScope pool;
    // The dock view's run-time classes carry methods of this image.
    pinCurrentBundleForObjC(symbol);
    BridgeManifest manifest;
    std::string bundlePath;
    {
        std::lock_guard<std::mutex> lock(gVst2BundleMtx);
        if (!gVst2ManifestLoaded) {
            gVst2BundlePath = bundlePathForSymbol(symbol);
            if (!gVst2BundlePath.empty()) {
                gVst2ManifestLoaded = loadBridgeManifest(gVst2BundlePath, gVst2Manifest);
            }
        }
        if (!gVst2ManifestLoaded) {
            return nullptr; // tried again at the next call
        }
        manifest = gVst2Manifest;
        bundlePath = gVst2BundlePath;
    }
    // Owned by the record from here on; effClose deletes it.
    auto plugin =
        std::make_unique<BridgeVst2Plugin>(std::move(manifest), std::move(bundlePath), audioMaster);
    return plugin.release()->record();
}

} // namespace kelvarine

KL_WRAPPER_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    return kelvarine::createVst2Instance(audioMaster);
}

KL_WRAPPER_EXPORT AEffect* main_macho(audioMasterCallback audioMaster) {
    return VSTPluginMain(audioMaster);
}
