// The VST 3 transport conversion both ends share: every carried field there and back, and what
// the record does not carry left zero on the way out.
#include "core/vst3_process_context.h"

#include <cstring>
#include <gtest/gtest.h>

namespace kelvarine {
namespace {

using Steinberg::Vst::ProcessContext;

// Fills a ProcessContext, writes it to a BridgeProcessContext and reads it into a second context,
// then compares field by field. Both targets are filled with junk beforehand, so a field that
// either function leaves untouched shows up as junk instead of passing as a zero.
TEST(Vst3ProcessContext, EveryCarriedFieldComesBackAsItWentAndNothingElse) {
    ProcessContext in{};
    in.state =
        ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kCycleActive;
    in.sampleRate = 48000.0;
    // The three sample and time counts do not fit 32 bits, and this one is negative, so a narrowed
    // or unsigned field on the way would change them.
    in.projectTimeSamples = -1234567890123LL;
    in.systemTime = 987654321012LL;
    in.continousTimeSamples = 555555555555LL;
    in.projectTimeMusic = 17.25;
    in.barPositionMusic = 16.0;
    in.cycleStartMusic = 8.5;
    in.cycleEndMusic = 24.75;
    in.tempo = 133.5;
    in.timeSigNumerator = 7;
    in.timeSigDenominator = 8;
    // Set to non-zero values although the chord is not carried: the zeros expected at the end then
    // cannot come from the input.
    in.chord = {3, 5, 0x91};
    in.smpteOffsetSubframes = -40;
    // The frame rate is carried in part: the flags come back, while the 30 frames per second read
    // back as 0.
    in.frameRate = {30, Steinberg::Vst::FrameRate::kDropRate};
    in.samplesToNextClock = 321;

    BridgeProcessContext record;
    std::memset(&record, 0xFF, sizeof record); // what lay there before goes
    writeBridgeContext(record, in);
    EXPECT_EQ(record.reserved0, 0u);
    EXPECT_EQ(record.reserved1, 0u);

    ProcessContext out;
    // The reader has to write the fields it has no data for as well, or this pattern would stay in
    // them.
    std::memset(&out, 0xAB, sizeof out);
    readBridgeContext(out, record);
    EXPECT_EQ(out.state, in.state);
    EXPECT_EQ(out.sampleRate, in.sampleRate);
    EXPECT_EQ(out.projectTimeSamples, in.projectTimeSamples);
    EXPECT_EQ(out.systemTime, in.systemTime);
    EXPECT_EQ(out.continousTimeSamples, in.continousTimeSamples);
    EXPECT_EQ(out.projectTimeMusic, in.projectTimeMusic);
    EXPECT_EQ(out.barPositionMusic, in.barPositionMusic);
    EXPECT_EQ(out.cycleStartMusic, in.cycleStartMusic);
    EXPECT_EQ(out.cycleEndMusic, in.cycleEndMusic);
    EXPECT_EQ(out.tempo, in.tempo);
    EXPECT_EQ(out.timeSigNumerator, in.timeSigNumerator);
    EXPECT_EQ(out.timeSigDenominator, in.timeSigDenominator);
    EXPECT_EQ(out.smpteOffsetSubframes, in.smpteOffsetSubframes);
    EXPECT_EQ(out.frameRate.flags, in.frameRate.flags);
    EXPECT_EQ(out.samplesToNextClock, in.samplesToNextClock);
    // Not carried: zero, whatever the struct held before.
    EXPECT_EQ(out.frameRate.framesPerSecond, 0u);
    EXPECT_EQ(out.chord.keyNote, 0);
    EXPECT_EQ(out.chord.rootNote, 0);
    EXPECT_EQ(out.chord.chordMask, 0);
}

} // namespace
} // namespace kelvarine
