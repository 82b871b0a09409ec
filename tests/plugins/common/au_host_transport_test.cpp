// The DAW's Audio Unit host callbacks read into a block's transport context, as both the Audio
// Unit wrapper and the Audio Unit rack send it: what each callback fills, its valid flags, and
// out-of-range answers clamped.
#include "plugins/common/au_host_transport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace kelvarine {
namespace {

// What the DAW's callbacks answer.
struct Daw {
    // The numbers all differ, so a value read into the wrong field of the context shows up as a
    // failed comparison. They are also exact in binary, so the tests can compare with EXPECT_EQ.
    Float64 beat = 3.5, tempo = 96;
    UInt32 delta = 10, denominator = 8;
    Float32 numerator = 7;
    Float64 downBeat = 2;
    Boolean playing = true, recording = false, changed = true, cycling = true;
    Float64 sample = 4800, cycleStart = 4, cycleEnd = 12;

    // Each callback gets back the pointer that callbacks() put first in the struct, and returns 0
    // (noErr) so that its answers count.
    static OSStatus beatAndTempo(void* self, Float64* beat, Float64* tempo) {
        auto* d = static_cast<Daw*>(self);
        *beat = d->beat;
        *tempo = d->tempo;
        return 0;
    }
    // The numerator is a Float32 while the other two counts are UInt32, so it can arrive
    // fractional, negative or NaN.
    static OSStatus musicalTime(void* self, UInt32* delta, Float32* numerator, UInt32* denominator,
                                Float64* downBeat) {
        auto* d = static_cast<Daw*>(self);
        *delta = d->delta;
        *numerator = d->numerator;
        *denominator = d->denominator;
        *downBeat = d->downBeat;
        return 0;
    }
    static OSStatus transport2(void* self, Boolean* playing, Boolean* recording, Boolean* changed,
                               Float64* sample, Boolean* cycling, Float64* cycleStart,
                               Float64* cycleEnd) {
        auto* d = static_cast<Daw*>(self);
        *playing = d->playing;
        *recording = d->recording;
        *changed = d->changed;
        *sample = d->sample;
        *cycling = d->cycling;
        *cycleStart = d->cycleStart;
        *cycleEnd = d->cycleEnd;
        return 0;
    }
    // The struct holds this object's address, so the Daw must outlive every read through it.
    // Fields are read when a callback runs, not copied here. The null entry is the older transport
    // state callback, which leaves transport2 as the only source of the transport.
    HostCallbackInfo callbacks() {
        return {this, &beatAndTempo, &musicalTime, nullptr, &transport2};
    }
};

TEST(AuHostTransport, EachCallbackFillsWhatItReportsWithItsValidFlags) {
    Daw daw;
    BridgeProcessContext c;
    ASSERT_TRUE(readAuHostTransport(daw.callbacks(), 100, 48000, c));
    EXPECT_EQ(c.sampleRate, 48000);
    EXPECT_EQ(c.projectTimeMusic, 3.5);
    EXPECT_EQ(c.tempo, 96);
    EXPECT_EQ(c.samplesToNextClock, 10);
    EXPECT_EQ(c.timeSigNumerator, 7);
    // The time stamp passed in was 100: the sample position the callback reports takes precedence
    // over it.
    EXPECT_EQ(c.timeSigDenominator, 8);
    EXPECT_EQ(c.barPositionMusic, 2);
    EXPECT_EQ(c.projectTimeSamples, 4800);
    EXPECT_EQ(c.cycleStartMusic, 4);
    EXPECT_EQ(c.cycleEndMusic, 12);
    // Compared whole, so a stray flag fails too: recording is false in the Daw, and no recording
    // flag may appear.
    EXPECT_EQ(c.state, kTransportProjectTimeMusicValid | kTransportTempoValid |
                           kTransportBarPositionValid | kTransportTimeSigValid |
                           kTransportCycleValid | kTransportChanged | kTransportPlaying |
                           kTransportCycleActive);

    // Without callbacks: the rate and the time stamp's position, nothing valid.
    ASSERT_FALSE(readAuHostTransport(HostCallbackInfo{}, 1e300, 44100, c));
    EXPECT_EQ(c.sampleRate, 44100);
    EXPECT_EQ(c.projectTimeSamples, INT64_MAX);
    // The context still held the first read's flags, so zero shows that a read replaces the state
    // and does not add to it.
    EXPECT_EQ(c.state, 0u);
}

TEST(AuHostTransport, OutOfRangeAnswersAreClamped) {
    struct Case {
        Float32 numerator;
        UInt32 deltaAndDenominator;
        Float64 sample;
        int32_t numeratorSent, deltaAndDenominatorSent;
        int64_t sampleSent;
    };
    // 0x80000000 is one more than INT32_MAX and would turn negative if merely cast. NaN has no
    // nearest bound, so the numerator becomes 4 and the position 0. Fractions are cut off, not
    // rounded: 7.9 gives 7.
    const Case cases[] = {
        {1e10f, 0xFFFFFFFFu, 1e300, INT32_MAX, INT32_MAX, INT64_MAX},
        {-1e10f, 0x80000000u, -1e300, INT32_MIN, INT32_MAX, INT64_MIN},
        {std::nanf(""), 5, std::nan(""), 4, 5, 0},
        {7.9f, 3, 4800.5, 7, 3, 4800},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.numerator);
        Daw daw;
        daw.numerator = k.numerator;
        daw.delta = daw.denominator = k.deltaAndDenominator;
        daw.sample = k.sample;
        BridgeProcessContext c;
        // An out-of-range answer still counts as an answer, so the read reports success.
        ASSERT_TRUE(readAuHostTransport(daw.callbacks(), 0, 48000, c));
        EXPECT_EQ(c.timeSigNumerator, k.numeratorSent);
        EXPECT_EQ(c.samplesToNextClock, k.deltaAndDenominatorSent);
        EXPECT_EQ(c.timeSigDenominator, k.deltaAndDenominatorSent);
        EXPECT_EQ(c.projectTimeSamples, k.sampleSent);
    }
}

} // namespace
} // namespace kelvarine
