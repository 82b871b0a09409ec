// The host context every hosted VST 3 class receives at initialisation: the SDK's host
// application, presenting itself under the name plug-ins know from a common DAW.
#pragma once

#include "public.sdk/source/vst/hosting/hostclasses.h"

namespace kelvarine {

// The name getName gives the plug-in.
inline constexpr const char* kVst3HostName = "Ableton Live";

// Owned by the session (not reference-counted: the SDK's addRef and release keep it alive);
// installed as the process-wide plug-in context while the session lives.
class BridgeHostApp : public Steinberg::Vst::HostApplication {
public:
    // Writes kVst3HostName into the caller's 128-unit string: 0, or kInternalError (4) when
    // there is no string to write into.
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
};

} // namespace kelvarine
