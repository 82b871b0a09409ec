/*
 * Keeps the process's one host context pointer in an atomic slot, so installing a context and
 * fetching the previous one is a single step.
 */
#include "host/vst3/hosting/plugin_context.h"

namespace kelvarine::vst3 {

PluginContextFactory& PluginContextFactory::instance() {
    static PluginContextFactory factory;
    return factory;
}

Steinberg::FUnknown* PluginContextFactory::setPluginContext(Steinberg::FUnknown* context) {
    return context_.exchange(context);
}

Steinberg::FUnknown* PluginContextFactory::getPluginContext() const {
    return context_.load();
}

} // namespace kelvarine::vst3
