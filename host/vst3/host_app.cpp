/*
 * Answers a plug-in that asks for the host's name, converting the constant into the caller's
 * UTF-16 buffer.
 */
#include "host/vst3/host_app.h"

#include "core/string_convert.h"

namespace kelvarine {

Steinberg::tresult PLUGIN_API BridgeHostApp::getName(Steinberg::Vst::String128 name) {
    if (name == nullptr) {
        return Steinberg::kInternalError;
    }
    vst3::toString128(kVst3HostName, name);
    return Steinberg::kResultOk;
}

} // namespace kelvarine
