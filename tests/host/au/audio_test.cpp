// The "au" mode's audio path over the real host: silence before initialising, the effect fed
// through the input render callback, the instrument's tone on two buses, slot assignment and
// render failures, input silence, MIDI and system exclusive, parameter points, the host
// callbacks answering from the block's transport context, and latency and tail.
#include "tests/host/au/au_host_support.h"

#include <array>
#include <cmath>

namespace kelvarine::test::auhost {
namespace {

class AuAudio : public AuHostTest {};

using Probe = std::array<double, fx::kProbeCount>;

// The probe the effect writes into the first samples of output bus 0 (Probe parameter on).
Probe probeOf(const BlockResult& r) {
    Probe p{};
    EXPECT_GE(r.frames, fx::kProbeCount);
    for (int i = 0; i < fx::kProbeCount && i < r.frames; ++i) {
        p[size_t(i)] = r.outputs[0][size_t(i)];
    }
    return p;
}

AudioBlock probeBlock(int frames, std::optional<BridgeProcessContext> context) {
    AudioBlock b = stereoBlock(frames);
    b.context = context;
    return b;
}

void expectSilent(const BlockResult& r, int slots) {
    for (int s = 0; s < slots; ++s) {
        for (int i = 0; i < r.frames; ++i) {
            ASSERT_EQ(r.outputs[size_t(s)][size_t(i)], 0.0) << "slot " << s << " frame " << i;
        }
    }
}

TEST_F(AuAudio, BeforeInitialisingEveryBlockIsSilentInAllSlots) {
    ASSERT_TRUE(launchEffect());
    AudioBlock block = stereoBlock(128);
    const BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.outputSilenceFlags, ~uint64_t(0));
    expectSilent(r, kMaxChannels);

    // And again after uninitialising.
    ASSERT_TRUE(initialize().ok());
    EXPECT_EQ(host.runBlock(block).outputSilenceFlags, 0u);
    ASSERT_TRUE(uninitialize().ok());
    const BlockResult after = host.runBlock(block);
    EXPECT_EQ(after.outputSilenceFlags, ~uint64_t(0));
    expectSilent(after, kMaxChannels);
}

TEST_F(AuAudio, EffectRendersItsInputFromTheRegionThroughTheRenderCallback) {
    ASSERT_TRUE(launchEffect());
    ASSERT_TRUE(initialize(8192).ok());
    ASSERT_TRUE(host.setParam(fx::kParamGain, 0.5).ok());
    ASSERT_TRUE(host.setParam(fx::kParamMode, 2).ok()); // factor 2: wet = input
    ASSERT_TRUE(host.setParam(fx::kParamMix, 50).ok());
    // A frame count above the largest block is processed as 8,192 frames.
    AudioBlock block = stereoBlock(9000);
    const BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    ASSERT_EQ(r.frames, kMaxBlockFrames);
    EXPECT_EQ(r.outputSilenceFlags, 0u);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < r.frames; ++i) {
            const float in = float(block.inputs[size_t(c)][size_t(i)]);
            const float wet = 0.5f * fx::kModeFactor[2];
            const float out = in * (1.0f - 0.5f) + in * wet * 0.5f;
            ASSERT_EQ(r.outputs[size_t(c)][size_t(i)], double(out)) << c << " " << i;
        }
    }
    EXPECT_EQ(r.outputs[2][0], 99.0) << "slots beyond the bus are not touched";
}

TEST_F(AuAudio, SlotsFollowTheBusesAndFailedBusesAreZeroedAndFlagged) {
    ASSERT_TRUE(launchEffect());
    ASSERT_TRUE(initialize().ok());
    // Bus 0 has no channels (skipped, not silent); bus 1 does not exist in the unit: its
    // render fails, its buffers (slots 0 and 1) are zeroed and its bit is set.
    AudioBlock gap = stereoBlock(64);
    gap.outputBusChannels = {0, 2};
    const BlockResult r = host.runBlock(gap);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.outputSilenceFlags, 2u);
    expectSilent(r, 2);
    EXPECT_EQ(r.outputs[2][0], 99.0);

    // More channels than slots: bus 0 takes slots 0 to 29, the failed bus 1 slots 30 and 31
    // and the scratch buffer.
    AudioBlock wide = stereoBlock(64);
    wide.outputBusChannels = {30, 4};
    const BlockResult w = host.runBlock(wide);
    ASSERT_TRUE(w.done());
    EXPECT_EQ(w.outputSilenceFlags, 2u);
    for (int s = 0; s < 30; ++s) {
        const int channel = s == 0 ? 0 : 1; // the unit copies its last input channel onwards
        ASSERT_EQ(w.outputs[size_t(s)][7], double(float(wide.inputs[size_t(channel)][7]))) << s;
    }
    EXPECT_EQ(w.outputs[30][7], 0.0);
    EXPECT_EQ(w.outputs[31][7], 0.0);

    // A negative frame count is 0 frames.
    AudioBlock none = stereoBlock(0);
    none.numSamples = -5;
    EXPECT_TRUE(host.runBlock(none).done());
}

TEST_F(AuAudio, InputSilenceFlagsReachTheUnitAsASilentInput) {
    ASSERT_TRUE(launchEffect());
    ASSERT_TRUE(setElementCount(kScopeInput, 2).ok());
    ASSERT_TRUE(setElementCount(kScopeOutput, 2).ok());
    ASSERT_TRUE(initialize().ok());
    AudioBlock block = stereoBlock(64, 2, 2);
    block.inputSilenceFlags = 2; // input bus 1
    const BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.outputSilenceFlags, 2u) << "the unit flags the bus whose input was silent";
    EXPECT_EQ(r.outputs[0][9], double(float(block.inputs[0][9])));
    EXPECT_EQ(r.outputs[1][9], double(float(block.inputs[1][9])));
    for (int s = 2; s < 4; ++s) {
        for (double v : r.outputs[size_t(s)]) {
            ASSERT_EQ(v, 0.0) << "slot " << s;
        }
    }
    block.inputSilenceFlags = 0;
    const BlockResult loud = host.runBlock(block);
    EXPECT_EQ(loud.outputSilenceFlags, 0u);
    EXPECT_EQ(loud.outputs[3][9], double(float(block.inputs[3][9])));
}

TEST_F(AuAudio, InstrumentPlaysANoteOnOnBothBuses) {
    ASSERT_TRUE(launchSynth());
    ASSERT_TRUE(initialize().ok());
    constexpr int kOffset = 10;
    AudioBlock block;
    block.numSamples = 256;
    block.outputBusChannels = {2, 2};
    block.outputFill = 99.0;
    block.events = {rawMidi(0x90, 60, 100, kOffset)};
    const BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.outputSilenceFlags, 0u);
    auto expected = [](long t) {
        return double(float(fx::toneSample(60, 100, fx::kVolumeDefault, 0, t, 44100)));
    };
    for (int i = 0; i < 256; ++i) {
        const double main = i < kOffset ? 0.0 : expected(i - kOffset);
        ASSERT_NEAR(r.outputs[0][size_t(i)], main, 1e-6) << i;
        ASSERT_EQ(r.outputs[1][size_t(i)], r.outputs[0][size_t(i)]) << i;
        // The aux bus renders into slots 2 and 3: main x -0.5.
        ASSERT_EQ(r.outputs[2][size_t(i)], double(float(r.outputs[0][size_t(i)]) * fx::kAuxFactor));
        ASSERT_EQ(r.outputs[3][size_t(i)], r.outputs[2][size_t(i)]);
    }
    EXPECT_EQ(r.outputs[4][0], 99.0);

    // The note goes on in the next block and ends at its note off.
    AudioBlock next = block;
    next.events = {rawMidi(0x80, 60, 0, 100)};
    const BlockResult n = host.runBlock(next);
    ASSERT_TRUE(n.done());
    for (int i = 0; i < 256; ++i) {
        const double main = i < 100 ? expected(256 - kOffset + i) : 0.0;
        ASSERT_NEAR(n.outputs[0][size_t(i)], main, 1e-6) << i;
    }
}

TEST_F(AuAudio, OnlyRawMidiAndDataEventsReachTheUnit) {
    ASSERT_TRUE(launchSynth());
    ASSERT_TRUE(initialize().ok());
    BridgeEvent noteOn{};
    noteOn.kind = kEventNoteOn;
    noteOn.pitch = 60;
    noteOn.velocity = 1.0f;
    BridgeEvent controller{};
    controller.kind = kEventLegacyMidiCC;
    controller.midi0 = 0x90; // would read as a note on if it were passed on
    controller.midi1 = 60;
    controller.midi2 = 100;
    AudioBlock block;
    block.numSamples = 64;
    block.outputBusChannels = {2, 2};
    block.events = {noteOn, controller};
    const BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.outputSilenceFlags, 3u);
    expectSilent(r, 4);
}

TEST_F(AuAudio, SystemExclusiveNeverReadsPastItsRecord) {
    ASSERT_TRUE(launchSynth());
    ASSERT_TRUE(initialize().ok());
    AudioBlock block;
    block.numSamples = 32;
    block.outputBusChannels = {2, 2};
    // 4 bytes; then a record with bytes but a size of 0 (nothing is sent).
    block.events = {sysEx({1, 2, 3, 4}, 4), sysEx({9, 9, 9}, 0)};
    ASSERT_TRUE(host.runBlock(block).done());
    EXPECT_EQ(param(fx::kParamSysExCount), 1.0);
    EXPECT_EQ(param(fx::kParamSysExSum), 10.0);

    // A hostile size of 1,000: the 64 bytes of the record only, not the records after it.
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = uint8_t(i + 1);
    }
    BridgeEvent filler = sysEx(std::vector<uint8_t>(64, 0xFF), 64);
    filler.kind = kEventPolyPressure; // ignored by this host
    filler.pitch = -1;
    filler.velocity = -1;
    block.events = {sysEx(bytes, 1000), filler, filler};
    ASSERT_TRUE(host.runBlock(block).done());
    EXPECT_EQ(param(fx::kParamSysExCount), 2.0);
    EXPECT_EQ(param(fx::kParamSysExSum), 10.0 + 64 * 65 / 2);
}

TEST_F(AuAudio, ParameterPointsFromTheRegionLandInTheBlock) {
    ASSERT_TRUE(launchEffect());
    ASSERT_TRUE(initialize().ok());
    AudioBlock block = stereoBlock(64);
    block.paramChanges = {
        {fx::kParamGain, 10, 0.25}, {fx::kParamGain, 20, 0.5}, {fx::kParamMix, -5, 50}};
    const BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(param(fx::kParamGain), 0.5);
    EXPECT_EQ(param(fx::kParamMix), 50.0);
    // The unit renders with the last point of each parameter.
    const float in = float(block.inputs[0][30]);
    EXPECT_EQ(r.outputs[0][30], double(in * 0.5f + in * 0.5f * 0.5f));

    // Values beyond the 32-bit range reach the unit as its largest values.
    block.paramChanges = {{fx::kParamGain, 0, 1e300}, {fx::kParamMix, 0, -1e300}};
    ASSERT_TRUE(host.runBlock(block).done());
    EXPECT_EQ(param(fx::kParamGain), 2.0);
    EXPECT_EQ(param(fx::kParamMix), 0.0);
}

TEST_F(AuAudio, HostCallbacksAnswerFromTheBlocksTransportContext) {
    ASSERT_TRUE(launchEffect());
    // Blocks before initialising do not count towards the running sample time.
    ASSERT_TRUE(host.runBlock(stereoBlock(100)).done());
    ASSERT_TRUE(initialize().ok());
    ASSERT_TRUE(host.setParam(fx::kParamProbe, 1).ok());

    // Without a context every callback fails and leaves its outputs alone; the time stamp is
    // the running sample time.
    AudioBlock first = probeBlock(64, std::nullopt);
    first.processMode = 0x40;
    const Probe none = probeOf(host.runBlock(first));
    EXPECT_EQ(none[fx::kProbeBeatStatus], -1);
    EXPECT_EQ(none[fx::kProbeBeat], fx::kProbeUntouched);
    EXPECT_EQ(none[fx::kProbeTempo], fx::kProbeUntouched);
    EXPECT_EQ(none[fx::kProbeMusicalStatus], -1);
    EXPECT_EQ(none[fx::kProbeDeltaToNextBeat], 0xFFFF);
    EXPECT_EQ(none[fx::kProbeTimeSigNumerator], fx::kProbeUntouched);
    EXPECT_EQ(none[fx::kProbeTransport2Status], -1);
    EXPECT_EQ(none[fx::kProbeT2Playing], 0x7F);
    EXPECT_EQ(none[fx::kProbeTransportStatus], -1);
    EXPECT_EQ(none[fx::kProbeTSampleInTimeLine], fx::kProbeUntouched);
    EXPECT_EQ(none[fx::kProbeTimeStampSample], 0.0);
    EXPECT_EQ(none[fx::kProbeActionFlags], 64.0) << "the block's action flags";

    // With a context: tempo 0 reads as 120, a time signature of 0 as 4/4, a negative distance
    // to the next beat as 0; the transport bits as they are.
    BridgeProcessContext ctx{};
    ctx.state = kTransportPlaying | kTransportRecording | kTransportCycleActive;
    ctx.projectTimeSamples = 12345;
    ctx.projectTimeMusic = 8.5;
    ctx.barPositionMusic = 8;
    ctx.cycleStartMusic = 4;
    ctx.cycleEndMusic = 12;
    ctx.tempo = 0;
    ctx.samplesToNextClock = -5;
    const Probe with = probeOf(host.runBlock(probeBlock(64, ctx)));
    const std::pair<int, double> expected[] = {
        {fx::kProbeBeatStatus, 0},
        {fx::kProbeBeat, 8.5},
        {fx::kProbeTempo, 120},
        {fx::kProbeMusicalStatus, 0},
        {fx::kProbeDeltaToNextBeat, 0},
        {fx::kProbeTimeSigNumerator, 4},
        {fx::kProbeTimeSigDenominator, 4},
        {fx::kProbeDownBeat, 8},
        {fx::kProbeTransport2Status, 0},
        {fx::kProbeT2Playing, 1},
        {fx::kProbeT2Recording, 1},
        {fx::kProbeT2Changed, 0},
        {fx::kProbeT2SampleInTimeLine, 12345},
        {fx::kProbeT2Cycling, 1},
        {fx::kProbeT2CycleStart, 4},
        {fx::kProbeT2CycleEnd, 12},
        {fx::kProbeTransportStatus, 0},
        {fx::kProbeTPlaying, 1},
        {fx::kProbeTChanged, 0},
        {fx::kProbeTSampleInTimeLine, 12345},
        {fx::kProbeTCycling, 1},
        {fx::kProbeTCycleStart, 4},
        {fx::kProbeTCycleEnd, 12},
        {fx::kProbeTimeStampSample, 12345},
    };
    for (const auto& [index, value] : expected) {
        EXPECT_EQ(with[size_t(index)], value) << "probe " << index;
    }

    // Given values pass through; the running sample time counts the blocks with a context
    // too (64 + 64 frames so far).
    ctx.state = kTransportChanged;
    ctx.tempo = 140;
    ctx.timeSigNumerator = 6;
    ctx.timeSigDenominator = 8;
    ctx.samplesToNextClock = 77;
    const Probe given = probeOf(host.runBlock(probeBlock(32, ctx)));
    EXPECT_EQ(given[fx::kProbeTempo], 140);
    EXPECT_EQ(given[fx::kProbeTimeSigNumerator], 6);
    EXPECT_EQ(given[fx::kProbeTimeSigDenominator], 8);
    EXPECT_EQ(given[fx::kProbeDeltaToNextBeat], 77);
    EXPECT_EQ(given[fx::kProbeT2Changed], 1);
    EXPECT_EQ(given[fx::kProbeT2Playing], 0);
    const Probe later = probeOf(host.runBlock(probeBlock(32, std::nullopt)));
    EXPECT_EQ(later[fx::kProbeTimeStampSample], 64 + 64 + 32);
}

TEST_F(AuAudio, LatencyAndTailFollowTheUnitAndAFailedReadKeepsTheLastValue) {
    ASSERT_TRUE(launchEffect());
    ASSERT_TRUE(initialize().ok());
    AudioBlock block = stereoBlock(32);
    block.sampleRate = 48000;
    BlockResult r = host.runBlock(block);
    EXPECT_EQ(r.latencySamples, 0);
    EXPECT_EQ(r.tailSeconds, 0.0);

    ASSERT_TRUE(host.setParam(fx::kParamTrigger, fx::kTriggerLatency).ok());
    ASSERT_TRUE(host.setParam(fx::kParamTrigger, fx::kTriggerTail).ok());
    r = host.runBlock(block);
    EXPECT_EQ(r.latencySamples, int32_t(fx::kTriggeredLatency * 48000));
    EXPECT_EQ(r.tailSeconds, fx::kTriggeredTail);

    // The latency read fails from now on: the field keeps what it holds.
    ASSERT_TRUE(host.setParam(fx::kParamTrigger, fx::kTriggerToggleLatencyFailure).ok());
    host.header()->latencySamples = 777;
    host.header()->tailSeconds = -3;
    r = host.runBlock(block);
    EXPECT_EQ(r.latencySamples, 777);
    EXPECT_EQ(r.tailSeconds, fx::kTriggeredTail) << "the tail still reads";
}

} // namespace
} // namespace kelvarine::test::auhost
