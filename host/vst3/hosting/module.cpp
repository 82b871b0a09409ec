/*
 * Finds the binary inside a plug-in bundle, loads it and brings it to the point where its class
 * factory can be used. Module::load checks the folder and file, opens the library, looks up the
 * entry points, enters the module and takes the factory, stopping with an error text at the first
 * step that fails. A Module exists only after all of them succeeded, and its destructor undoes the
 * entry but not the loading.
 */
#include "host/vst3/hosting/module.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace kelvarine::vst3 {
namespace {

using EntryFunction = bool (*)(void*);
using FactoryFunction = Steinberg::IPluginFactory* (*)();

std::string withoutTrailingSlashes(std::string path) {
    // The size test keeps a lone "/" intact; "/p/Foo.vst3//" becomes "/p/Foo.vst3".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string bundleStem(const std::string& bundlePath) {
    const std::string path = withoutTrailingSlashes(bundlePath);
    const std::size_t slash = path.rfind('/');
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string suffix = ".vst3";
    // The suffix is cut only when something remains before it: "Foo.vst3" gives "Foo", while a
    // leaf of just ".vst3" stays as it is.
    if (leaf.size() > suffix.size() &&
        leaf.compare(leaf.size() - suffix.size(), suffix.size(), suffix) == 0) {
        leaf.resize(leaf.size() - suffix.size());
    }
    return leaf;
}

} // namespace

// For example, "/p/Foo.vst3/" gives "/p/Foo.vst3/Contents/x86_64-linux/Foo.so".
std::string moduleBinaryPath(const std::string& bundlePath) {
    return withoutTrailingSlashes(bundlePath) + "/Contents/" + kModuleArchFolder + "/" +
           bundleStem(bundlePath) + ".so";
}

std::shared_ptr<Module> Module::load(const std::string& bundlePath, std::string& errorText) {
    errorText.clear();
    struct stat info {};
    if (bundlePath.empty() || ::stat(bundlePath.c_str(), &info) != 0) {
        errorText = "Not a VST 3 bundle: " + bundlePath + " does not exist";
        return nullptr;
    }
    if (!S_ISDIR(info.st_mode)) {
        errorText = "Not a VST 3 bundle: " + bundlePath + " is not a folder";
        return nullptr;
    }
    const std::string binary = moduleBinaryPath(bundlePath);
    struct stat binaryInfo {};
    if (::stat(binary.c_str(), &binaryInfo) != 0 || !S_ISREG(binaryInfo.st_mode)) {
        errorText = "The bundle has no module for this platform: " + binary + " is missing";
        return nullptr;
    }

    // RTLD_NOW makes an unresolved function symbol fail here, not later in the middle of a call.
    // RTLD_LOCAL keeps the module's symbols out of the lookup for others, as modules export the
    // same entry point names.
    void* handle = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        errorText = "The module could not be loaded: ";
        errorText += reason != nullptr ? reason : binary;
        return nullptr;
    }

    // A module that cannot be entered, or whose factory we cannot take, stays mapped: its
    // constructors have run and nothing says it is safe to unmap.
    auto entry = reinterpret_cast<EntryFunction>(::dlsym(handle, "ModuleEntry"));
    auto exit = reinterpret_cast<ExitFunction>(::dlsym(handle, "ModuleExit"));
    if (entry == nullptr) {
        errorText = "The module does not export the function 'ModuleEntry'";
        return nullptr;
    }
    if (exit == nullptr) {
        errorText = "The module does not export the function 'ModuleExit'";
        return nullptr;
    }
    auto getFactory = reinterpret_cast<FactoryFunction>(::dlsym(handle, "GetPluginFactory"));
    if (getFactory == nullptr) {
        errorText = "The module does not export the function 'GetPluginFactory'";
        return nullptr;
    }
    // Entered only after all three functions were found, so a module lacking one is never left
    // entered without an exit.
    if (!entry(handle)) {
        errorText = "Calling 'ModuleEntry' failed";
        return nullptr;
    }
    Steinberg::IPluginFactory* rawFactory = getFactory();
    if (rawFactory == nullptr) {
        // ModuleEntry has succeeded by now, so it is balanced here; no Module exists yet whose
        // destructor could do it.
        exit();
        errorText = "The module's 'GetPluginFactory' returned no factory";
        return nullptr;
    }

    auto module = std::make_shared<Module>(PrivateTag{});
    module->path_ = bundlePath;
    module->name_ = bundleStem(bundlePath);
    module->handle_ = handle;
    module->moduleExit_ = exit;
    module->factory_ = PluginFactory(Steinberg::owned(rawFactory));
    return module;
}

Module::~Module() {
    // Emptied by hand because members are destroyed only after this body: the factory would
    // otherwise be released after ModuleExit, calling into a module that has already shut down.
    factory_ = PluginFactory();
    if (moduleExit_ != nullptr) {
        moduleExit_();
    }
}

} // namespace kelvarine::vst3
