// Entry-point lookup of a VST 2 bundle through the platform's bundle calls.
#include "host/vst2/loader.h"

#include "platform/corefoundation/cf_error.h"
#include "platform/corefoundation/cf_ref.h"
#include "platform/corefoundation/cf_url.h"
#include "platform/vst2/entry.h"

#include <dlfcn.h>
#include <string>

namespace kelvarine {
namespace {

void* functionNamed(CFBundleRef bundle, const char* name) {
    cf::CFRef<CFStringRef> text(cf::makeString(name));
    return CFBundleGetFunctionPointerForName(bundle, text.get());
}

// The image's own `main` (never the program's): the loaded executable is looked up again
// without loading anything, so the handle is the bundle's.
void* linuxLegacyEntry(CFBundleRef bundle) {
    cf::CFRef<CFURLRef> url(CFBundleCopyExecutableURL(bundle));
    if (!url) {
        return nullptr;
    }
    cf::CFRef<CFStringRef> path(CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle));
    const std::string file = cf::toStdString(path.get());
    if (file.empty()) {
        return nullptr;
    }
    // Plug-in images are never closed, so this extra reference is never dropped either.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) {
        return nullptr;
    }
    return vst2::lookupEntrySymbol(handle, vst2::kLegacyEntryName);
}

} // namespace

Vst2BundleLoad loadVst2Bundle(const std::string& path, cf::CFRef<CFBundleRef>& bundle,
                              std::optional<std::string>& loaderError) {
    bundle.reset();
    loaderError.reset();
    cf::CFRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()),
        static_cast<CFIndex>(path.size()), false));
    if (!url) {
        return Vst2BundleLoad::NoUrl;
    }
    cf::CFRef<CFBundleRef> made(CFBundleCreate(kCFAllocatorDefault, url.get()));
    if (!made) {
        return Vst2BundleLoad::NoBundle;
    }
    cf::CFRef<CFErrorRef> error;
    if (!CFBundleLoadExecutableAndReturnError(made.get(), error.put())) {
        if (error) {
            cf::CFRef<CFStringRef> description(CFErrorCopyDescription(error.get()));
            loaderError = cf::toStdString(description.get());
        }
        return Vst2BundleLoad::NotLoaded;
    }
    bundle = std::move(made);
    return Vst2BundleLoad::Loaded;
}

VstPluginMainProc findVst2Entry(CFBundleRef bundle) {
    if (bundle == nullptr) {
        return nullptr;
    }
    void* sym = functionNamed(bundle, vst2::kEntryName);
    if (sym == nullptr) {
        sym = functionNamed(bundle, vst2::kLegacyEntryName);
    }
    if (sym == nullptr) {
        sym = linuxLegacyEntry(bundle);
    }
    return reinterpret_cast<VstPluginMainProc>(sym);
}

} // namespace kelvarine
