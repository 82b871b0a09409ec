// A MIDI message of an Audio Unit's DAW as the block event the Audio Unit wrapper and the Audio
// Unit rack both send: the bytes kept to what MIDI carries, and offsets beyond the signed range
// clamped, never wrapped to a negative offset.
#include "plugins/common/au_midi_event.h"

#include <gtest/gtest.h>

#include <climits>

namespace kelvarine {
namespace {

TEST(AuMidiEvent, CarriesTheMessageOnTheFirstBusWithItsOffsetClamped) {
    struct Case {
        UInt32 offset;
        int32_t expected;
    };
    const Case cases[] = {{0, 0},
                          {17, 17},
                          {UInt32(INT32_MAX), INT32_MAX},
                          {UInt32(INT32_MAX) + 1, INT32_MAX},
                          {UINT32_MAX, INT32_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        BridgeEvent e{};
        e.bus = 3;
        writeAuMidiEvent(e, 0x1090, 0x1C5, 0xFF, c.offset);
        EXPECT_EQ(e.kind, kEventRawMidi);
        EXPECT_EQ(e.bus, 0);
        EXPECT_EQ(e.sampleOffset, c.expected);
        EXPECT_EQ(e.midi0, 0x90);
        EXPECT_EQ(e.midi1, 0x45);
        EXPECT_EQ(e.midi2, 0x7F);
    }
}

} // namespace
} // namespace kelvarine
