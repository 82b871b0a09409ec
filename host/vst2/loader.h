// Loading a VST 2 plug-in bundle's executable and finding its entry point: VSTPluginMain,
// then main_macho, which Linux plug-ins export under the legacy name `main`.
#pragma once

#include "platform/corefoundation/cf_bundle.h"
#include "platform/corefoundation/cf_ref.h"
#include "platform/vst2/aeffect.h"

#include <optional>
#include <string>

namespace kelvarine {

// How far loading a bundle's executable got.
enum class Vst2BundleLoad { Loaded, NoUrl, NoBundle, NotLoaded };

// Makes the bundle at path and loads its executable. Loaded with bundle set; otherwise the
// step that failed, bundle empty, and for NotLoaded the loader's error description when it
// gave an error.
Vst2BundleLoad loadVst2Bundle(const std::string& path, cf::CFRef<CFBundleRef>& bundle,
                              std::optional<std::string>& loaderError);

// The entry point of a loaded bundle: VSTPluginMain, else main_macho, else (Linux) the image's
// own `main`. Null when the image exports none of them.
VstPluginMainProc findVst2Entry(CFBundleRef bundle);

} // namespace kelvarine
