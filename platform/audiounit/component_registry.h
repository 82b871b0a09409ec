// Inside the Audio Unit stand-in: component and instance records and the dispatch helper
// that fetches an entry from a component's Lookup table. Private to platform/audiounit.
#pragma once

#include "platform/audiounit/audio_component.h"

#include <atomic>
#include <mutex>
#include <string>

struct OpaqueAudioComponent {
    AudioComponentDescription desc{};
    std::string name;
    UInt32 version = 0;
    // Set at registration, or resolved from the bundle at the first instance.
    std::atomic<AudioComponentFactoryFunction> factory{nullptr};
    std::string bundlePath;
    std::string factoryName;
    std::mutex resolveMutex;
};

struct ComponentInstanceRecord {
    static constexpr UInt32 kLiveMagic = 0x4B4C4155; // 'KLAU'
    std::atomic<UInt32> magic{kLiveMagic};
    AudioComponent component = nullptr;
    AudioComponentPlugInInterface* plugin = nullptr;
};

namespace kelvarine::au {

// The plug-in object of a live instance (null otherwise) and the status to answer.
inline AudioComponentPlugInInterface* pluginOf(AudioComponentInstance instance, OSStatus& status) {
    if (instance == nullptr) {
        status = kAudio_ParamError;
        return nullptr;
    }
    if (instance->magic.load(std::memory_order_acquire) != ComponentInstanceRecord::kLiveMagic ||
        instance->plugin == nullptr) {
        status = badComponentInstance;
        return nullptr;
    }
    status = noErr;
    return instance->plugin;
}

// The Lookup entry for a selector, cast to its signature; null with the status to answer.
template <typename Proc>
Proc methodOf(AudioComponentInstance instance, SInt16 selector, void*& self, OSStatus& status) {
    AudioComponentPlugInInterface* plugin = pluginOf(instance, status);
    if (plugin == nullptr) {
        return nullptr;
    }
    AudioComponentMethod method = plugin->Lookup != nullptr ? plugin->Lookup(selector) : nullptr;
    if (method == nullptr) {
        status = badComponentSelector;
        return nullptr;
    }
    self = plugin;
    return reinterpret_cast<Proc>(method);
}

} // namespace kelvarine::au
