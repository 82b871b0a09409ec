// The exported module entry points (bundleEntry / bundleExit, the Linux ModuleEntry /
// ModuleExit, GetPluginFactory) and the image's bundle path and manifest.
#include "plugins/vst3/module.h"

#include "core/host_launch.h"
#include "platform/corefoundation/cf_bundle.h"
#include "platform/corefoundation/cf_url.h"
#include "platform/foundation/cocoa_autorelease.h"
#include "plugins/vst3/plugin_factory.h"

#include <mutex>

namespace kelvarine {
namespace {

std::mutex gBundleMtx;
std::string gBundlePath;
int32_t gBundleRefCount = 0;
BridgeManifest gManifest;
bool gManifestLoaded = false;

// Under gBundleMtx.
void loadLocked(const void* symbol) {
    if (gManifestLoaded) {
        return;
    }
    if (gBundlePath.empty()) {
        gBundlePath = bundlePathForSymbol(symbol);
    }
    if (!gBundlePath.empty()) {
        gManifestLoaded = loadBridgeManifest(gBundlePath, gManifest);
    }
}

// The path of a bundle reference, empty when it has none.
std::string pathOfBundle(CFBundleRef bundle) {
    std::string path;
    CFURLRef url = CFBundleCopyBundleURL(bundle);
    if (url == nullptr) {
        return path;
    }
    UInt8 buffer[2048] = {};
    if (CFURLGetFileSystemRepresentation(url, true, buffer, sizeof(buffer) - 1)) {
        path = reinterpret_cast<const char*>(buffer);
    }
    CFRelease(url);
    return path;
}

bool enterBundle(CFBundleRef bundle, const void* symbol) {
    cocoa::AutoreleaseScope pool;
    pinCurrentBundleForObjC(symbol);
    std::lock_guard<std::mutex> lock(gBundleMtx);
    ++gBundleRefCount;
    if (bundle != nullptr && gBundlePath.empty()) {
        gBundlePath = pathOfBundle(bundle);
    }
    loadLocked(symbol);
    return true;
}

bool exitBundle() {
    std::lock_guard<std::mutex> lock(gBundleMtx);
    if (gBundleRefCount <= 0) {
        return false;
    }
    --gBundleRefCount;
    return true;
}

} // namespace

// "kvar" "ine1" "Link" "V301", first character in the most significant byte of each word.
const Steinberg::FUID kBridgeSiblingIID(0x6B766172, 0x696E6531, 0x4C696E6B, 0x56333031);
const Steinberg::FUID kBridgeSplitLinkIID(0x6B766172, 0x696E6531, 0x53706C69, 0x74486431);

const BridgeManifest& wrapperManifest() {
    return gManifest;
}

const std::string& wrapperBundlePath() {
    return gBundlePath;
}

void loadWrapperManifest(const void* symbol) {
    std::lock_guard<std::mutex> lock(gBundleMtx);
    loadLocked(symbol);
}

} // namespace kelvarine

#define KL_WRAPPER_EXPORT extern "C" __attribute__((visibility("default")))

KL_WRAPPER_EXPORT bool bundleEntry(CFBundleRef bundle) {
    return kelvarine::enterBundle(bundle, reinterpret_cast<const void*>(&bundleEntry));
}

KL_WRAPPER_EXPORT bool bundleExit() {
    return kelvarine::exitBundle();
}

// Linux hosts call these instead, with the shared library's handle (not a bundle reference):
// the bundle is found from the image's own path.
KL_WRAPPER_EXPORT bool ModuleEntry(void* /*sharedLibraryHandle*/) {
    return kelvarine::enterBundle(nullptr, reinterpret_cast<const void*>(&ModuleEntry));
}

KL_WRAPPER_EXPORT bool ModuleExit() {
    return kelvarine::exitBundle();
}

KL_WRAPPER_EXPORT Steinberg::IPluginFactory* GetPluginFactory() {
    kelvarine::loadWrapperManifest(reinterpret_cast<const void*>(&GetPluginFactory));
    return kelvarine::BridgePluginFactory::shared();
}
