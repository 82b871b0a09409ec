// The VST 3 event conversion both ends share: every carried type there and back, sample offsets
// relative to the block piece and clamped into it, data events bounded, hostile records read
// within bounds.
#include "core/vst3_events.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>

namespace kelvarine {
namespace {

using Steinberg::Vst::Event;

// Sends VST 3 events through writeBridgeEvent into a BridgeEvent record and back through
// readBridgeEvent, then tries both with input they must clamp or refuse. The writer is given the
// start and length of the block piece and stores an offset relative to it; the reader is given the
// length and a slot that receives the bytes of a data event. The note-on built here has non-zero
// common fields, so a field lost on the way shows up.
Event noteOn(int32_t offset) {
    Event e{};
    e.type = Event::kNoteOnEvent;
    e.busIndex = 1;
    e.sampleOffset = offset;
    e.ppqPosition = 2.5;
    e.flags = Event::kIsLive;
    e.noteOn = {3, 64, 0.25f, 0.75f, 0, 9};
    return e;
}

TEST(Vst3Events, EveryCarriedTypeComesBackAsItWent) {
    uint8_t bytes[3] = {0xF0, 0x7E, 0xF7};
    Event cases[5] = {};
    // The one case with a non-zero bus, offset, position and flags; the other four leave the
    // common fields at zero and differ in type and payload.
    cases[0] = noteOn(10);
    cases[1].type = Event::kNoteOffEvent;
    cases[1].noteOff = {2, 61, 0.5f, 11, -0.5f};
    cases[2].type = Event::kPolyPressureEvent;
    cases[2].polyPressure = {4, 62, 0.125f, 12};
    cases[3].type = Event::kDataEvent;
    cases[3].data = {3, Steinberg::Vst::DataEvent::kMidiSysEx, bytes};
    cases[4].type = Event::kLegacyMIDICCOutEvent;
    cases[4].midiCCOut = {7, -1, -3, 5};
    for (const Event& in : cases) {
        SCOPED_TRACE(in.type);
        BridgeEvent record;
        ASSERT_TRUE(writeBridgeEvent(record, in, 0, 64));
        // The event read back points into this slot instead of owning its bytes, so the slot must
        // live as long as the event is used.
        uint8_t slot[kMaxEventData] = {};
        Event out{};
        ASSERT_TRUE(readBridgeEvent(out, record, 64, slot));
        EXPECT_EQ(out.type, in.type);
        EXPECT_EQ(out.busIndex, in.busIndex);
        EXPECT_EQ(out.sampleOffset, in.sampleOffset);
        EXPECT_EQ(out.ppqPosition, in.ppqPosition);
        EXPECT_EQ(out.flags, in.flags);
        switch (in.type) {
        case Event::kNoteOnEvent:
            // Comparing the bytes covers the whole payload at once, including members added to it
            // later.
            EXPECT_EQ(std::memcmp(&out.noteOn, &in.noteOn, sizeof in.noteOn), 0);
            break;
        case Event::kNoteOffEvent:
            EXPECT_EQ(std::memcmp(&out.noteOff, &in.noteOff, sizeof in.noteOff), 0);
            break;
        case Event::kPolyPressureEvent:
            EXPECT_EQ(std::memcmp(&out.polyPressure, &in.polyPressure, sizeof in.polyPressure), 0);
            break;
        case Event::kDataEvent:
            EXPECT_EQ(out.data.type, in.data.type);
            ASSERT_EQ(out.data.size, 3u);
            EXPECT_EQ(out.data.bytes, slot);
            EXPECT_EQ(std::memcmp(slot, bytes, 3), 0);
            break;
        // Just the legacy MIDI CC event gets here, as the four other types have their own case.
        default:
            EXPECT_EQ(out.midiCCOut.controlNumber, 7);
            EXPECT_EQ(out.midiCCOut.channel, -1); // the sign survives the record
            EXPECT_EQ(out.midiCCOut.value, -3);
            EXPECT_EQ(out.midiCCOut.value2, 5);
        }
    }
}

// An event's offset becomes relative to the block piece it travels with and lands inside it,
// however far outside the DAW put it (INT32_MIN with a piece start: no overflow).
TEST(Vst3Events, WrittenOffsetsAreRelativeToThePieceAndInsideIt) {
    struct Case {
        int32_t offset, start, frames, expected;
    };
    // 5000 in the piece that starts at 4096 becomes 904, and 100 lies before that piece and
    // becomes 0. INT32_MAX in a piece of 100 frames lands on the last one, 99. A piece of no
    // frames has no last frame, so its offset is 0.
    const Case cases[] = {
        {10, 0, 64, 10},
        {-5, 0, 64, 0},
        {1000000, 0, 64, 63},
        {5000, 4096, 4096, 904},
        {100, 4096, 4096, 0},
        {INT32_MIN, 4096, 4096, 0},
        {INT32_MAX, 4096, 100, 99},
        {7, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.start << " " << c.frames);
        BridgeEvent record;
        ASSERT_TRUE(writeBridgeEvent(record, noteOn(c.offset), c.start, c.frames));
        EXPECT_EQ(record.sampleOffset, c.expected);
    }
}

TEST(Vst3Events, DataEventsTravelOnlyBoundedAndWithASlot) {
    // The array really holds the extra byte, so the first refusal below is about the size and not
    // about unreadable memory.
    uint8_t bytes[kMaxEventData + 1] = {};
    Event in{};
    in.type = Event::kDataEvent;
    in.data = {kMaxEventData + 1, 0, bytes};
    BridgeEvent record;
    EXPECT_FALSE(writeBridgeEvent(record, in, 0, 64)); // one byte too many
    in.data = {4, 0, nullptr};
    EXPECT_FALSE(writeBridgeEvent(record, in, 0, 64)); // no bytes
    in.data = {kMaxEventData, 0, bytes};
    ASSERT_TRUE(writeBridgeEvent(record, in, 0, 64));

    Event out{};
    // A data event cannot be read without a slot to put its bytes in.
    EXPECT_FALSE(readBridgeEvent(out, record, 64, nullptr));
    record.dataSize = 0xFFFFFFFFu; // a hostile size reads at most the record's bytes
    // Eight bytes longer than the limit and filled with 0xAA, so a copy that runs one byte too far
    // changes slot[kMaxEventData].
    uint8_t slot[kMaxEventData + 8];
    std::memset(slot, 0xAA, sizeof slot);
    ASSERT_TRUE(readBridgeEvent(out, record, 64, slot));
    EXPECT_EQ(out.data.size, kMaxEventData);
    EXPECT_EQ(slot[kMaxEventData], 0xAA);
}

TEST(Vst3Events, HostileRecordsAreClampedOrDropped) {
    BridgeEvent record{};
    record.kind = kEventNoteOn;
    for (const int32_t offset : {-5, 1000000, INT32_MIN}) {
        record.sampleOffset = offset;
        Event out{};
        // A note needs no slot, so a null one is accepted here.
        ASSERT_TRUE(readBridgeEvent(out, record, 64, nullptr));
        EXPECT_GE(out.sampleOffset, 0);
        EXPECT_LT(out.sampleOffset, 64);
    }
    uint8_t slot[kMaxEventData];
    // Raw MIDI has a kind of its own, yet this reader refuses it just like the unknown kinds -1
    // and 99, even with a slot at hand.
    for (const int32_t kind : {kEventRawMidi, -1, 99}) {
        record.kind = kind;
        Event out{};
        EXPECT_FALSE(readBridgeEvent(out, record, 64, slot));
    }
    Event unknown{};
    unknown.type = 0x7FFF;
    EXPECT_FALSE(writeBridgeEvent(record, unknown, 0, 64));
}

} // namespace
} // namespace kelvarine
