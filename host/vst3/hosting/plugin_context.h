// The process-wide host context handed to every plug-in class at initialisation.
#pragma once

#include <atomic>

#include "pluginterfaces/base/funknown.h"

namespace kelvarine::vst3 {

// Holds the context without owning it: whoever installs a context keeps it alive while it
// is installed and clears it (setPluginContext(nullptr)) before destroying it, so that no
// dangling context outlives its owner in this process-wide slot.
class PluginContextFactory {
public:
    static PluginContextFactory& instance();

    // Installs the context and returns the one installed before (null for none).
    Steinberg::FUnknown* setPluginContext(Steinberg::FUnknown* context);
    Steinberg::FUnknown* getPluginContext() const;

private:
    PluginContextFactory() = default;

    std::atomic<Steinberg::FUnknown*> context_{nullptr};
};

} // namespace kelvarine::vst3
