// What the Audio Unit wrapper and the Audio Unit rack answer alike about their properties:
// where each standard property may be asked (scope and element), its size and whether it can
// be set; the stream formats both accept; and fixed-size values in and out of the DAW's
// buffers.
#pragma once

#include "platform/audiounit/audio_unit.h"
#include "platform/audiounit/audio_unit_properties.h"

#include <cstring>

namespace kelvarine {

// A property's place, size and writability, or the status that refuses it.
struct AuPropertyInfo {
    OSStatus status = 0;
    UInt32 size = 0;
    bool writable = false;
};

// The rule of a standard property for a unit with the given bus counts. A property kept in
// the global scope answers only element 0; a bus property only a bus that exists; the
// element count any of the three scopes. Sizes of lists (the parameter list, the supported
// channel counts) are the front's to fill; kAudioUnitErr_InvalidProperty for a property this
// table does not hold.
AuPropertyInfo auPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, UInt32 inputs, UInt32 outputs);

// Global scope, element 0: the status of the rule.
OSStatus auGlobalRule(AudioUnitScope scope, AudioUnitElement element);

// The caller's AuPropertyInfo written out (when it allows the property); its status.
OSStatus putAuPropertyInfo(const AuPropertyInfo& info, UInt32* size, Boolean* writable);

// A stream format both fronts take: linear PCM, 32-bit float, non-interleaved, at least one
// channel and a positive sample rate.
bool acceptedAuStreamFormat(const AudioStreamBasicDescription& format);

// Copies a value out when the caller's buffer holds it: -10851 otherwise.
template <class T> OSStatus writeAuValue(void* data, UInt32* size, const T& value) {
    if (data == nullptr || size == nullptr || *size < sizeof(T)) {
        return kAudioUnitErr_InvalidPropertyValue;
    }
    std::memcpy(data, &value, sizeof(T));
    *size = sizeof(T);
    return 0;
}

// Reads a value the DAW set: false when its data does not hold one.
template <class T> bool readAuValue(const void* data, UInt32 size, T& out) {
    if (data == nullptr || size < sizeof(T)) {
        return false;
    }
    std::memcpy(&out, data, sizeof(T));
    return true;
}

// The value at data, which the caller has checked holds one.
template <class T> T auValueAt(const void* data) {
    T value;
    std::memcpy(&value, data, sizeof(T));
    return value;
}

} // namespace kelvarine
