// VST 2.4 MIDI events and the shared memory's raw MIDI records, each made from the other: the
// one conversion that the VST 2 host, the VST 2 wrapper and the VST 2 rack all use.
#pragma once

#include "core/shm_layout.h"
#include "platform/vst2/aeffect.h"

#include <cstdint>

namespace kelvarine {

// A raw MIDI record (kind 5, bus 0) of a VST 2 MIDI event: the sample offset is the delta
// frames, the flags the event's low 16 bits, the four data bytes as they are; every other
// field 0.
inline void writeBridgeMidi(BridgeEvent& out, const VstMidiEvent& in) {
    out = BridgeEvent{};
    out.kind = kEventRawMidi;
    out.sampleOffset = in.deltaFrames;
    out.flags = static_cast<uint16_t>(static_cast<uint32_t>(in.flags) & 0xFFFFu);
    out.midi0 = static_cast<uint8_t>(in.midiData[0]);
    out.midi1 = static_cast<uint8_t>(in.midiData[1]);
    out.midi2 = static_cast<uint8_t>(in.midiData[2]);
    out.midi3 = static_cast<uint8_t>(in.midiData[3]);
}

// A VST 2 MIDI event (type 1, 32 bytes) of a raw MIDI record in a block of frames frames, each
// field read once (the record may lie in the peer's memory); the delta frames are clamped into
// the block; every other field 0.
inline void writeVstMidi(VstMidiEvent& out, const BridgeEvent& in, int32_t frames) {
    out = VstMidiEvent{};
    out.type = kVstMidiType;
    out.byteSize = sizeof(VstMidiEvent);
    out.deltaFrames = clampSampleOffset(loadOnce(in.sampleOffset), frames);
    out.flags = loadOnce(in.flags);
    out.midiData[0] = static_cast<char>(loadOnce(in.midi0));
    out.midiData[1] = static_cast<char>(loadOnce(in.midi1));
    out.midiData[2] = static_cast<char>(loadOnce(in.midi2));
    out.midiData[3] = static_cast<char>(loadOnce(in.midi3));
}

} // namespace kelvarine
