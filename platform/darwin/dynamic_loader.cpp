#include "platform/darwin/dynamic_loader.h"

#include <dlfcn.h>

namespace kelvarine::darwin {

std::string imagePathForAddress(const void* addr) {
    Dl_info info{};
    if (!addr || ::dladdr(addr, &info) == 0 || !info.dli_fname || !*info.dli_fname) {
        return {};
    }
    return info.dli_fname;
}

bool pinImageForAddress(const void* addr) {
    std::string path = imagePathForAddress(addr);
    if (path.empty()) {
        return false;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (!handle) {
        return false;
    }
    // The image stays loaded whatever happens to this reference; give it back so that the
    // reference counts stay balanced.
    ::dlclose(handle);
    return true;
}

bool isImageLoaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) {
        return false;
    }
    ::dlclose(handle);
    return true;
}

} // namespace kelvarine::darwin
