// Loading a VST 3 module by the Linux convention: NAME.vst3/Contents/x86_64-linux/NAME.so,
// ModuleEntry on load, ModuleExit on unload, the class factory from GetPluginFactory.
#pragma once

#include <memory>
#include <string>

#include "host/vst3/hosting/plugin_factory.h"

namespace kelvarine::vst3 {

// The folder of a bundle that holds the Linux x86_64 binary.
inline constexpr const char* kModuleArchFolder = "x86_64-linux";

class Module {
public:
    // Loads the bundle at bundlePath. On failure returns null and sets errorText to a
    // sentence saying why (not a bundle, no binary, dlopen's message, a missing or failing
    // entry point, a factory that returns null).
    static std::shared_ptr<Module> load(const std::string& bundlePath, std::string& errorText);

    // Releases the factory, then calls ModuleExit. The image itself stays loaded: plug-in
    // code is never unmapped (threads or callbacks it left behind may still run).
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& path() const { return path_; } // the bundle path as given
    const std::string& name() const { return name_; } // bundle name without .vst3
    const PluginFactory& factory() const { return factory_; }

    struct PrivateTag {};
    explicit Module(PrivateTag) {}

private:
    std::string path_;
    std::string name_;
    void* handle_ = nullptr;
    using ExitFunction = bool (*)();
    ExitFunction moduleExit_ = nullptr;
    PluginFactory factory_;
};

// The binary path inside a bundle by the Linux convention (no check that it exists).
std::string moduleBinaryPath(const std::string& bundlePath);

} // namespace kelvarine::vst3
