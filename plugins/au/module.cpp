// The exported factory function BridgeAUFactory, and the image's bundle path and manifest.
#include "plugins/au/module.h"

#include "core/host_launch.h"
#include "platform/foundation/cocoa_autorelease.h"
#include "plugins/au/bridge_instance.h"

#include <memory>
#include <mutex>

#define KL_WRAPPER_EXPORT extern "C" __attribute__((visibility("default")))

KL_WRAPPER_EXPORT AudioComponentPlugInInterface*
BridgeAUFactory(const AudioComponentDescription* description);

namespace kelvarine {
namespace {

std::mutex gAuBundleMtx;
std::string gAuBundlePath;
BridgeManifest gAuManifest;
bool gAuManifestLoaded = false;

} // namespace

BridgeManifest wrapperAuManifest() {
    std::lock_guard<std::mutex> lock(gAuBundleMtx);
    return gAuManifest;
}

AudioComponentPlugInInterface* createAuInstance(const AudioComponentDescription* description) {
    const void* symbol = reinterpret_cast<const void*>(&BridgeAUFactory);
    cocoa::AutoreleaseScope pool;
    // The view classes and the dock view's carry methods of this image.
    pinCurrentBundleForObjC(symbol);
    BridgeManifest manifest;
    std::string bundlePath;
    {
        std::lock_guard<std::mutex> lock(gAuBundleMtx);
        if (!gAuManifestLoaded) {
            gAuBundlePath = bundlePathForSymbol(symbol);
            if (!gAuBundlePath.empty()) {
                gAuManifestLoaded = loadBridgeManifest(gAuBundlePath, gAuManifest);
            }
        }
        if (!gAuManifestLoaded) {
            return nullptr; // tried again at the next call
        }
        manifest = gAuManifest;
        bundlePath = gAuBundlePath;
    }
    // Owned by the platform's instance from here on; Close deletes it.
    auto inst =
        std::make_unique<BridgeAUInstance>(std::move(manifest), std::move(bundlePath), description);
    return inst.release()->componentInterface();
}

} // namespace kelvarine

KL_WRAPPER_EXPORT AudioComponentPlugInInterface*
BridgeAUFactory(const AudioComponentDescription* description) {
    return kelvarine::createAuInstance(description);
}
