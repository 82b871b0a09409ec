// One input bus of an Audio Unit as the DAW feeds it, for the Audio Unit wrapper and the Audio
// Unit rack: its format, and its source (another unit's output through a connection, or the
// DAW's render callback), from which each render pulls the bus's audio.
#pragma once

#include "platform/audiounit/audio_unit.h"
#include "platform/audiounit/audio_unit_properties.h"

namespace kelvarine {

struct AuInputBus {
    AudioStreamBasicDescription format{};
    AURenderCallbackStruct renderCallback{};
    AudioUnitConnection connection{};
    bool useConnection = false;

    // Main thread: the source becomes the connection's unit (none when it names no unit).
    void connect(const AudioUnitConnection& c) {
        connection = c;
        useConnection = c.sourceAudioUnit != nullptr;
    }
    // Main thread: the source becomes the DAW's render callback.
    void setRenderCallback(const AURenderCallbackStruct& callback) {
        renderCallback = callback;
        useConnection = false;
    }
    // Main thread: the format of the connected unit's output; false without one.
    bool connectedFormat(AudioStreamBasicDescription& out) const;
    // The audio thread: the bus's audio for frames at time, pulled from its source into list
    // (bus is the input's number, told to the render callback). True when the source
    // delivered sound; false when it failed, flagged silence or there is no source.
    bool pull(const AudioTimeStamp* time, UInt32 bus, UInt32 frames, AudioBufferList* list) const;
};

} // namespace kelvarine
