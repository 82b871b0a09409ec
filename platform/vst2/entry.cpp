// Entry-point lookup in a loaded VST 2 image.
#include "platform/vst2/entry.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace kelvarine::vst2 {
namespace {

// True when addr lies in the object that handle names (not in one of its dependencies).
bool definedByImage(void* handle, void* addr) {
    struct link_map* imageMap = nullptr;
    // Both queries yield the loader's own record of an object, one per loaded object, so comparing
    // the two pointers is enough and no paths need matching.
    if (dlinfo(handle, RTLD_DI_LINKMAP, &imageMap) != 0 || imageMap == nullptr) {
        return false;
    }
    Dl_info info{};
    struct link_map* symbolMap = nullptr;
    if (dladdr1(addr, &info, reinterpret_cast<void**>(&symbolMap), RTLD_DL_LINKMAP) == 0) {
        return false;
    }
    return symbolMap == imageMap;
}

} // namespace

void* lookupEntrySymbol(void* handle, const char* name) {
    if (handle == nullptr || name == nullptr) {
        return nullptr;
    }
    dlerror();
    if (void* sym = dlsym(handle, name)) {
        return sym;
    }
    // A missing VSTPluginMain ends here with null, which lets findEntryPoint go on to main_macho.
    if (std::strcmp(name, kLegacyEntryName) != 0) {
        return nullptr;
    }
    void* sym = dlsym(handle, kLinuxLegacyEntryName);
    if (sym == nullptr || !definedByImage(handle, sym)) {
        return nullptr;
    }
    return sym;
}

EntryPoint findEntryPoint(void* handle) {
    EntryPoint entry;
    if (void* sym = lookupEntrySymbol(handle, kEntryName)) {
        entry.proc = reinterpret_cast<VstPluginMainProc>(sym);
        entry.symbol = kEntryName;
        return entry;
    }
    // A null handle must stop here: glibc defines RTLD_DEFAULT as null, so the direct dlsym below
    // would search the whole process.
    if (handle == nullptr) {
        return entry;
    }
    dlerror();
    // Asked directly because lookupEntrySymbol returns only an address, not which of the two names
    // matched.
    if (void* sym = dlsym(handle, kLegacyEntryName)) {
        entry.proc = reinterpret_cast<VstPluginMainProc>(sym);
        entry.symbol = kLegacyEntryName;
        return entry;
    }
    // main_macho was just not found, so a result here came from the `main` fallback and is
    // recorded under that name.
    if (void* sym = lookupEntrySymbol(handle, kLegacyEntryName)) {
        entry.proc = reinterpret_cast<VstPluginMainProc>(sym);
        entry.symbol = kLinuxLegacyEntryName;
    }
    return entry;
}

} // namespace kelvarine::vst2
