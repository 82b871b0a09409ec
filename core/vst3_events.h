// VST 3 events and the shared memory's event records, each made from the other: the one
// conversion that the VST 3 host and the VST 3 wrapper both use (beside the VST 2 MIDI
// conversion in vst2_midi.h). Header only; its users build on the VST 3 SDK subset. Any
// thread, the audio thread included: allocates nothing.
#pragma once

#include "core/shm_layout.h"
#include "pluginterfaces/vst/ivstevents.h"

#include <cstdint>
#include <cstring>

namespace kelvarine {

// A record of a VST 3 event (zeroed first) that lies in the block piece of frames frames
// starting at the event's offset start: the sample offset becomes relative to the piece and is
// clamped into it. False for types that are not carried (a data event only with its bytes and
// at most kMaxEventData of them).
inline bool writeBridgeEvent(BridgeEvent& out, const Steinberg::Vst::Event& in, int32_t start,
                             int32_t frames) {
    using Steinberg::Vst::Event;
    std::memset(&out, 0, sizeof out);
    out.bus = in.busIndex;
    out.sampleOffset = clampSampleOffset(int64_t(in.sampleOffset) - start, frames);
    out.ppqPosition = static_cast<float>(in.ppqPosition);
    out.flags = in.flags;
    switch (in.type) {
    case Event::kNoteOnEvent:
        out.kind = kEventNoteOn;
        out.channel = in.noteOn.channel;
        out.pitch = in.noteOn.pitch;
        out.tuning = in.noteOn.tuning;
        out.velocity = in.noteOn.velocity;
        out.noteId = in.noteOn.noteId;
        return true;
    case Event::kNoteOffEvent:
        out.kind = kEventNoteOff;
        out.channel = in.noteOff.channel;
        out.pitch = in.noteOff.pitch;
        out.velocity = in.noteOff.velocity;
        out.noteId = in.noteOff.noteId;
        out.tuning = in.noteOff.tuning;
        return true;
    case Event::kPolyPressureEvent:
        out.kind = kEventPolyPressure;
        out.channel = in.polyPressure.channel;
        out.pitch = in.polyPressure.pitch;
        out.velocity = in.polyPressure.pressure;
        out.noteId = in.polyPressure.noteId;
        return true;
    case Event::kDataEvent:
        if (in.data.bytes == nullptr || in.data.size > kMaxEventData) {
            return false;
        }
        out.kind = kEventData;
        out.pitch = static_cast<int32_t>(in.data.type);
        out.dataSize = in.data.size;
        std::memcpy(out.data, in.data.bytes, in.data.size);
        return true;
    case Event::kLegacyMIDICCOutEvent:
        out.kind = kEventLegacyMidiCC;
        out.channel = static_cast<int16_t>(in.midiCCOut.channel); // widened with its sign
        out.midi0 = in.midiCCOut.controlNumber;
        out.midi1 = static_cast<uint8_t>(in.midiCCOut.value);
        out.midi2 = static_cast<uint8_t>(in.midiCCOut.value2);
        return true;
    default:
        return false;
    }
}

// A VST 3 event of a record in a block of frames frames, each field read once (the record may
// lie in the peer's memory); the sample offset is clamped into the block, the bus is taken as
// it is (a caller that knows its buses checks it). A data event's bytes are copied into
// dataSlot (kMaxEventData bytes, owned by the caller for the block); without a slot data
// events are not carried. False for kinds that are not carried.
inline bool readBridgeEvent(Steinberg::Vst::Event& out, const BridgeEvent& in, int32_t frames,
                            uint8_t* dataSlot) {
    using Steinberg::Vst::Event;
    out = Event{};
    out.busIndex = loadOnce(in.bus);
    out.sampleOffset = clampSampleOffset(loadOnce(in.sampleOffset), frames);
    out.ppqPosition = loadOnce(in.ppqPosition);
    out.flags = loadOnce(in.flags);
    switch (loadOnce(in.kind)) {
    case kEventNoteOn:
        out.type = Event::kNoteOnEvent;
        out.noteOn.channel = loadOnce(in.channel);
        out.noteOn.pitch = static_cast<Steinberg::int16>(loadOnce(in.pitch));
        out.noteOn.tuning = loadOnce(in.tuning);
        out.noteOn.velocity = loadOnce(in.velocity);
        out.noteOn.length = 0;
        out.noteOn.noteId = loadOnce(in.noteId);
        return true;
    case kEventNoteOff:
        out.type = Event::kNoteOffEvent;
        out.noteOff.channel = loadOnce(in.channel);
        out.noteOff.pitch = static_cast<Steinberg::int16>(loadOnce(in.pitch));
        out.noteOff.velocity = loadOnce(in.velocity);
        out.noteOff.noteId = loadOnce(in.noteId);
        out.noteOff.tuning = loadOnce(in.tuning);
        return true;
    case kEventPolyPressure:
        out.type = Event::kPolyPressureEvent;
        out.polyPressure.channel = loadOnce(in.channel);
        out.polyPressure.pitch = static_cast<Steinberg::int16>(loadOnce(in.pitch));
        out.polyPressure.pressure = loadOnce(in.velocity);
        out.polyPressure.noteId = loadOnce(in.noteId);
        return true;
    case kEventData: {
        if (dataSlot == nullptr) {
            return false;
        }
        const uint32_t size = clampEventDataSize(loadOnce(in.dataSize));
        std::memcpy(dataSlot, in.data, size);
        out.type = Event::kDataEvent;
        out.data.type = static_cast<Steinberg::uint32>(loadOnce(in.pitch));
        out.data.size = size;
        out.data.bytes = dataSlot;
        return true;
    }
    case kEventLegacyMidiCC:
        out.type = Event::kLegacyMIDICCOutEvent;
        out.midiCCOut.controlNumber = loadOnce(in.midi0);
        out.midiCCOut.channel = static_cast<Steinberg::int8>(loadOnce(in.channel));
        out.midiCCOut.value = static_cast<Steinberg::int8>(loadOnce(in.midi1));
        out.midiCCOut.value2 = static_cast<Steinberg::int8>(loadOnce(in.midi2));
        return true;
    default:
        return false;
    }
}

} // namespace kelvarine
