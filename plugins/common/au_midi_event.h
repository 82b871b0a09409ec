// A MIDI message an Audio Unit's DAW hands over (MusicDeviceMIDIEvent) as the event a block
// carries, for the Audio Unit wrapper and the Audio Unit rack alike. Any thread.
#pragma once

#include "core/shm_layout.h"
#include "platform/audiounit/audio_unit_properties.h"

#include <algorithm>
#include <cstdint>

namespace kelvarine {

// The event of status, data1 and data2 at offset frames into the next block, on event bus 0.
// An offset beyond 2^31 - 1 is clamped (the block clamps it into itself), never wrapped to a
// negative one; the data bytes keep their low seven bits.
inline void writeAuMidiEvent(BridgeEvent& e, UInt32 status, UInt32 data1, UInt32 data2,
                             UInt32 offset) {
    e.kind = kEventRawMidi;
    e.bus = 0;
    e.sampleOffset = int32_t(std::min<UInt32>(offset, INT32_MAX));
    e.midi0 = uint8_t(status & 0xFF);
    e.midi1 = uint8_t(data1 & 0x7F);
    e.midi2 = uint8_t(data2 & 0x7F);
}

} // namespace kelvarine
