// Small readers of a hosted Audio Unit's properties shared by the Audio Unit scanner, session
// and request handler: fixed-size values, element counts and the parameter list, each with
// the host's bounds applied.
#pragma once

#include "host/au/session.h"
#include "platform/audiounit/audio_toolbox.h"
#include "platform/corefoundation/cf_array.h"
#include "platform/corefoundation/cf_ref.h"

#include <algorithm>
#include <cfloat>
#include <vector>

namespace kelvarine {

// Reads a property of fixed size into value (left alone on failure); the call's status.
template <class T>
OSStatus getAuProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                       AudioUnitElement element, T& value) {
    T read{};
    UInt32 size = sizeof(T);
    const OSStatus status = AudioUnitGetProperty(unit, id, scope, element, &read, &size);
    if (status == noErr) {
        value = read;
    }
    return status;
}

template <class T>
OSStatus setAuProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                       AudioUnitElement element, const T& value) {
    return AudioUnitSetProperty(unit, id, scope, element, &value, sizeof(T));
}

// The element count of a scope (0 when the read fails), cut to kMaxHostedElements.
inline UInt32 readAuElementCount(AudioUnit unit, AudioUnitScope scope) {
    UInt32 count = 0;
    getAuProperty(unit, kAudioUnitProperty_ElementCount, scope, 0, count);
    return std::min(count, kMaxHostedElements);
}

// Whether the unit names a Cocoa view: its view property can be read with room for one
// AudioUnitCocoaViewInfo.
inline bool hasCocoaView(AudioUnit unit) {
    UInt32 size = 0;
    Boolean writable = false;
    return AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0,
                                    &size, &writable) == noErr &&
           size >= sizeof(AudioUnitCocoaViewInfo);
}

// The global parameter list in the unit's order (at most kMaxHostedParameters ids). False,
// with an empty list, when its size cannot be read or the list cannot be read; a size of 0 is
// an empty list that was read.
inline bool readAuParameterList(AudioUnit unit, std::vector<AudioUnitParameterID>& ids) {
    ids.clear();
    UInt32 size = 0;
    Boolean writable = false;
    if (AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                                 &size, &writable) != noErr) {
        return false;
    }
    const UInt32 count =
        std::min<UInt32>(size / sizeof(AudioUnitParameterID), kMaxHostedParameters);
    if (count == 0) {
        return true;
    }
    ids.resize(count);
    UInt32 ioSize = count * sizeof(AudioUnitParameterID);
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                             ids.data(), &ioSize) != noErr) {
        ids.clear();
        return false;
    }
    ids.resize(std::min<UInt32>(count, ioSize / sizeof(AudioUnitParameterID)));
    return true;
}

// A parameter value from the plug-in side as the unit's 32-bit value: values beyond the
// 32-bit range are cut to its largest finite values (NaN passes unchanged).
inline AudioUnitParameterValue toParameterValue(double value) {
    if (value > double(FLT_MAX)) {
        return FLT_MAX;
    }
    if (value < -double(FLT_MAX)) {
        return -FLT_MAX;
    }
    return AudioUnitParameterValue(value);
}

// A global Float64 property in seconds (latency, tail); 0 when the read fails.
inline Float64 readAuSeconds(AudioUnit unit, AudioUnitPropertyID id) {
    Float64 seconds = 0;
    getAuProperty(unit, id, kAudioUnitScope_Global, 0, seconds);
    return seconds;
}

// A global array property of the unit, owned; null when the read fails (status is the call's
// status) or the value is no array.
inline cf::CFRef<CFArrayRef> copyAuArrayProperty(AudioUnit unit, AudioUnitPropertyID id,
                                                 AudioUnitElement element, int32_t& status) {
    CFArrayRef array = nullptr;
    UInt32 size = sizeof(array);
    status = AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, element, &array, &size);
    cf::CFRef<CFArrayRef> owned(status == noErr ? array : nullptr);
    if (!owned || CFGetTypeID(owned.get()) != CFArrayGetTypeID()) {
        return {};
    }
    return owned;
}

} // namespace kelvarine
