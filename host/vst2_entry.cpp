// Entry-point lookup of a VST 2 bundle through the platform's bundle calls.
#include "host/vst2_entry.h"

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
