// Finding the VST 2.4 entry point in a plug-in image loaded with dlopen: VSTPluginMain,
// then main_macho, for which Linux plug-ins export the legacy name `main`.
#pragma once

#include "platform/vst2/aeffect.h"

namespace kelvarine::vst2 {

inline constexpr const char* kEntryName = "VSTPluginMain";
inline constexpr const char* kLegacyEntryName = "main_macho";
// Linux plug-ins export their legacy entry under this name; it stands in for main_macho.
inline constexpr const char* kLinuxLegacyEntryName = "main";

// dlsym(handle, name). When the name is main_macho and the image does not export it, the
// image's own `main` is returned instead; a `main` that the lookup finds in another object
// (a dependency, or the program) does not count, so the program's main is never mistaken
// for a plug-in entry. Null when nothing qualifies or handle or name is null.
void* lookupEntrySymbol(void* handle, const char* name);

struct EntryPoint {
    VstPluginMainProc proc = nullptr;
    const char* symbol = nullptr; // the exported name that was found, null when none
    explicit operator bool() const { return proc != nullptr; }
};

// VSTPluginMain, then main_macho (and `main` in its place, as above).
EntryPoint findEntryPoint(void* handle);

} // namespace kelvarine::vst2
