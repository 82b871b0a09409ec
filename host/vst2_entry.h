// Loading a VST 2 plug-in bundle's executable and finding its entry point: VSTPluginMain,
// then main_macho, which Linux plug-ins export under the legacy name `main`.
#pragma once

#include "platform/corefoundation/cf_bundle.h"
#include "platform/vst2/aeffect.h"

namespace kelvarine {

// The entry point of a loaded bundle: VSTPluginMain, else main_macho, else (Linux) the image's
// own `main`. Null when the image exports none of them.
VstPluginMainProc findVst2Entry(CFBundleRef bundle);

} // namespace kelvarine
