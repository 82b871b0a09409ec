// The selector table of an Audio Unit v2 component, shared by the Audio Unit wrapper and the
// Audio Unit rack: the component interface's Open, Close and Lookup, and one entry per
// selector that forwards to the unit's member of the same name. A null instance (the platform
// never passes one) or a null pointer the call needs answers kAudio_ParamError.
//
// The unit provides (public, or to AuComponentEntries<Unit> as a friend):
//   OSStatus open(AudioComponentInstance);                     Open, main thread
//   OSStatus initialize(), uninitialize();                     main thread
//   OSStatus reset(AudioUnitScope, AudioUnitElement);
//   OSStatus getPropertyInfo(...), getProperty(...), setProperty(...);   main thread
//   OSStatus getParameter(...), setParameter(...), scheduleParameters(...);   any thread
//   AuListenerLists& auListeners();                            the DAW's listeners
//   OSStatus render(...);                                      audio thread
//   OSStatus midiEvent(...), sysEx(...);                       any thread
// Close destroys the unit, which the factory made for the platform.
//
// The platform passes back the interface pointer the factory handed out. Every unit has
// AuComponentInterface<Unit> as its first base and is reached from that pointer by static_cast
// through the base, a conversion the compiler checks (AuComponentUnit).
#pragma once

#include "platform/audiounit/audio_component.h"
#include "platform/audiounit/audio_unit.h"
#include "platform/audiounit/core_audio_types.h"
#include "platform/audiounit/music_device.h"
#include "plugins/common/au_listener_lists.h"

#include <concepts>
#include <memory>

namespace kelvarine {

template <class Unit> struct AuComponentEntries;

// A unit's component interface, as the first of its bases: holds only the interface, filled
// with the unit's entries.
template <class Unit> struct AuComponentInterface : AudioComponentPlugInInterface {
    AuComponentInterface()
        : AudioComponentPlugInInterface(AuComponentEntries<Unit>::pluginInterface()) {}

    // The interface the factory hands out.
    AudioComponentPlugInInterface* componentInterface() { return this; }
};

// A unit the entries can serve: its component interface is a public, unambiguous base, so the
// interface pointer converts to the unit without a guess about where the interface lies.
template <class Unit>
concept AuComponentUnit = std::derived_from<Unit, AuComponentInterface<Unit>>;

template <class Unit> struct AuComponentEntries {
    // The interface a factory hands out.
    static AudioComponentPlugInInterface pluginInterface() {
        return AudioComponentPlugInInterface{&open, &close, &lookup, nullptr};
    }

    // The unit behind the interface pointer the platform passes back.
    static Unit* of(void* self) {
        static_assert(AuComponentUnit<Unit>,
                      "an Audio Unit has AuComponentInterface<Unit> as its first, public base");
        auto* face = static_cast<AudioComponentPlugInInterface*>(self);
        return static_cast<Unit*>(static_cast<AuComponentInterface<Unit>*>(face));
    }

    static OSStatus open(void* self, AudioComponentInstance instance) {
        return self ? of(self)->open(instance) : kAudio_ParamError;
    }
    static OSStatus close(void* self) {
        std::unique_ptr<Unit> end(of(self));
        return 0;
    }
    static OSStatus initialize(void* self) {
        return self ? of(self)->initialize() : kAudio_ParamError;
    }
    static OSStatus uninitialize(void* self) { return self ? of(self)->uninitialize() : 0; }
    static OSStatus getPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                    AudioUnitElement element, UInt32* size, Boolean* writable) {
        return self ? of(self)->getPropertyInfo(id, scope, element, size, writable)
                    : kAudio_ParamError;
    }
    static OSStatus getProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                AudioUnitElement element, void* data, UInt32* size) {
        if (!self || !data || !size) {
            return kAudio_ParamError;
        }
        return of(self)->getProperty(id, scope, element, data, size);
    }
    static OSStatus setProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                AudioUnitElement element, const void* data, UInt32 size) {
        return self ? of(self)->setProperty(id, scope, element, data, size) : kAudio_ParamError;
    }
    static OSStatus getParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                                 AudioUnitElement element, AudioUnitParameterValue* value) {
        if (!self || !value) {
            return kAudio_ParamError;
        }
        return of(self)->getParameter(id, scope, element, value);
    }
    static OSStatus setParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                                 AudioUnitElement element, AudioUnitParameterValue value,
                                 UInt32 offset) {
        return self ? of(self)->setParameter(id, scope, element, value, offset) : kAudio_ParamError;
    }
    static OSStatus scheduleParameters(void* self, const AudioUnitParameterEvent* events,
                                       UInt32 count) {
        if (!self || (!events && count > 0)) {
            return kAudio_ParamError;
        }
        return of(self)->scheduleParameters(events, count);
    }
    static OSStatus reset(void* self, AudioUnitScope scope, AudioUnitElement element) {
        return self ? of(self)->reset(scope, element) : 0;
    }
    static OSStatus addPropertyListener(void* self, AudioUnitPropertyID id,
                                        AudioUnitPropertyListenerProc proc, void* userData) {
        if (!self || !proc) {
            return kAudio_ParamError;
        }
        return of(self)->auListeners().addPropertyListener(id, proc, userData);
    }
    static OSStatus removePropertyListener(void* self, AudioUnitPropertyID id,
                                           AudioUnitPropertyListenerProc proc) {
        return self ? of(self)->auListeners().removePropertyListener(id, proc, false, nullptr)
                    : kAudio_ParamError;
    }
    static OSStatus removePropertyListenerWithUserData(void* self, AudioUnitPropertyID id,
                                                       AudioUnitPropertyListenerProc proc,
                                                       void* userData) {
        return self ? of(self)->auListeners().removePropertyListener(id, proc, true, userData)
                    : kAudio_ParamError;
    }
    static OSStatus render(void* self, AudioUnitRenderActionFlags* flags,
                           const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                           AudioBufferList* data) {
        if (!self || !time || !data) {
            return kAudio_ParamError;
        }
        return of(self)->render(flags, time, bus, frames, data);
    }
    static OSStatus addRenderNotify(void* self, AURenderCallback proc, void* userData) {
        if (!self || !proc) {
            return kAudio_ParamError;
        }
        return of(self)->auListeners().addRenderNotify(proc, userData);
    }
    static OSStatus removeRenderNotify(void* self, AURenderCallback proc, void* userData) {
        return self ? of(self)->auListeners().removeRenderNotify(proc, userData)
                    : kAudio_ParamError;
    }
    static OSStatus midiEvent(void* self, UInt32 status, UInt32 data1, UInt32 data2,
                              UInt32 offset) {
        return self ? of(self)->midiEvent(status, data1, data2, offset) : kAudio_ParamError;
    }
    static OSStatus sysEx(void* self, const UInt8* data, UInt32 length) {
        if (!self || !data) {
            return kAudio_ParamError;
        }
        return of(self)->sysEx(data, length);
    }

    template <class Fn> static AudioComponentMethod method(Fn fn) {
        return reinterpret_cast<AudioComponentMethod>(fn);
    }

    static AudioComponentMethod lookup(SInt16 selector) {
        switch (selector) {
        case kAudioUnitInitializeSelect:
            return method(&initialize);
        case kAudioUnitUninitializeSelect:
            return method(&uninitialize);
        case kAudioUnitGetPropertyInfoSelect:
            return method(&getPropertyInfo);
        case kAudioUnitGetPropertySelect:
            return method(&getProperty);
        case kAudioUnitSetPropertySelect:
            return method(&setProperty);
        case kAudioUnitGetParameterSelect:
            return method(&getParameter);
        case kAudioUnitSetParameterSelect:
            return method(&setParameter);
        case kAudioUnitResetSelect:
            return method(&reset);
        case kAudioUnitAddPropertyListenerSelect:
            return method(&addPropertyListener);
        case kAudioUnitRemovePropertyListenerSelect:
            return method(&removePropertyListener);
        case kAudioUnitRenderSelect:
            return method(&render);
        case kAudioUnitAddRenderNotifySelect:
            return method(&addRenderNotify);
        case kAudioUnitRemoveRenderNotifySelect:
            return method(&removeRenderNotify);
        case kAudioUnitScheduleParametersSelect:
            return method(&scheduleParameters);
        case kAudioUnitRemovePropertyListenerWithUserDataSelect:
            return method(&removePropertyListenerWithUserData);
        case kMusicDeviceMIDIEventSelect:
            return method(&midiEvent);
        case kMusicDeviceSysExSelect:
            return method(&sysEx);
        default:
            return nullptr;
        }
    }
};

} // namespace kelvarine
