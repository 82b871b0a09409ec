// Audio blocks through KelvarineHost in "vst3" mode, checked sample by sample: gain in both
// sample sizes, latency and tail, the side chain (described or not), silence flags both ways,
// parameter changes both ways, transport, the frame clamp, blocks the plug-in must not get
// (before activation, before processing, another sample size), the instrument's notes and
// echoed events, and output changes handed to the controller (a latency restart with the latency).
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "tests/host/vst3/vst3_host_support.h"

#include <cmath>
#include <cstring>

namespace kelvarine::test::vst3host {
namespace {

class Vst3Audio : public Vst3HostTest {};

// out[c][i] == factor * sum of the given input slots' ramps, frame by frame.
void expectScaled(const BlockResult& r, int channels, double factor,
                  const std::vector<std::vector<int>>& sourcesPerChannel, bool wide) {
    ASSERT_TRUE(r.done());
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < r.frames; ++i) {
            double x = 0;
            for (int s : sourcesPerChannel[std::size_t(c)]) {
                x += wide ? ramp(s, i) : double(float(ramp(s, i)));
            }
            const double expected = wide ? factor * x : double(float(factor * x));
            ASSERT_EQ(r.outputs[std::size_t(c)][std::size_t(i)], expected)
                << "channel " << c << " frame " << i;
        }
    }
}

TEST_F(Vst3Audio, GainInBothSampleSizesWithLatencyTailAndTheLevelPoint) {
    ASSERT_TRUE(launchGainFx());
    for (const int32_t size : {kSampleSize32, kSampleSize64}) {
        SCOPED_TRACE(size);
        startProcessing(size, 48000);
        const BlockResult r = host.runBlock(gainBlock(64, size));
        expectScaled(r, 2, fx::kDefaultGain, {{0}, {1}}, size == kSampleSize64);
        // Slots beyond the plug-in's output bus are not written.
        EXPECT_EQ(r.outputs[2][0], 9.0);
        EXPECT_EQ(r.outputSilenceFlags, 0u);
        EXPECT_EQ(r.latencySamples, int32_t(fx::kLatencySamples));
        EXPECT_EQ(r.tailSeconds, double(fx::kTailSamples) / 48000.0);
        EXPECT_TRUE(r.events.empty());
        // The plug-in's own output point: the block's peak at its last frame.
        const auto level = pointsOf(r, fx::kParamLevel);
        ASSERT_EQ(level.size(), 1u);
        EXPECT_EQ(level[0].sampleOffset, 63);
        EXPECT_NEAR(level[0].value, fx::kDefaultGain * ramp(1, 63), 1e-6);
        ASSERT_TRUE(host.setProcessing(false).ok());
        ASSERT_TRUE(host.setActive(false).ok());
    }
}

TEST_F(Vst3Audio, ParameterChangesGoInAndComeBackOut) {
    ASSERT_TRUE(launchGainFx());
    startProcessing();
    AudioBlock b = gainBlock(32);
    b.paramChanges = {{fx::kParamGain, 0, 0.25},
                      {fx::kParamGain, 8, 1.0}, // the queue's last point sets the gain
                      {fx::kParamMode, 3, fx::stepValue(fx::kModeInvert, fx::kModeSteps)},
                      {77, 5, 0.125},
                      // Offsets outside the block are taken as its first or last frame.
                      {78, 500, 0.5},
                      {79, -3, 0.5}};
    const BlockResult r = host.runBlock(b);
    expectScaled(r, 2, -1.0, {{0}, {1}}, false);
    // Every input point is echoed back with its id, offset and value.
    EXPECT_EQ(pointsOf(r, fx::kParamGain).size(), 2u);
    ASSERT_EQ(pointsOf(r, fx::kParamMode).size(), 1u);
    EXPECT_EQ(pointsOf(r, fx::kParamMode)[0].sampleOffset, 3);
    ASSERT_EQ(pointsOf(r, 77).size(), 1u);
    EXPECT_EQ(pointsOf(r, 77)[0].value, 0.125);
    EXPECT_EQ(pointsOf(r, 77)[0].sampleOffset, 5);
    ASSERT_EQ(pointsOf(r, 78).size(), 1u);
    EXPECT_EQ(pointsOf(r, 78)[0].sampleOffset, 31);
    ASSERT_EQ(pointsOf(r, 79).size(), 1u);
    EXPECT_EQ(pointsOf(r, 79)[0].sampleOffset, 0);
    EXPECT_EQ(pointsOf(r, fx::kParamGain)[1].value, 1.0);
    EXPECT_EQ(pointsOf(r, fx::kParamGain)[1].sampleOffset, 8);

    // The infinite tail is reported as -1 seconds.
    AudioBlock tail = gainBlock(16);
    tail.paramChanges = {{fx::kParamInfiniteTail, 0, 1.0}};
    const BlockResult t = host.runBlock(tail);
    ASSERT_TRUE(t.done());
    EXPECT_EQ(t.tailSeconds, -1.0);
}

TEST_F(Vst3Audio, TheSideChainTakesPartOnlyWhenTheHeaderCarriesIt) {
    ASSERT_TRUE(launchGainFx());
    const std::vector<uint8_t> activateSide = payloadOf([](PayloadWriter& w) {
        w.writeI32(kMediaAudio);
        w.writeI32(kDirInput);
        w.writeI32(1);
        w.writeU8(1);
    });
    ASSERT_TRUE(host.request(REQ_ACTIVATE_BUS, activateSide).ok());
    startProcessing();

    // Described: main in slots 0-1, side chain in slots 2-3.
    expectScaled(host.runBlock(rampBlock(48, 4, {2, 2}, {2})), 2, fx::kDefaultGain,
                 {{0, 2}, {1, 3}}, false);
    // Not described: slots 2 and 3 hold data the plug-in side did not mean for it, and the
    // side chain reads silence instead.
    expectScaled(host.runBlock(rampBlock(48, 4, {2}, {2})), 2, fx::kDefaultGain, {{0}, {1}}, false);
    // A main bus carried with one channel: its second channel is silent, and the side chain
    // starts right after it, at slot 1.
    expectScaled(host.runBlock(rampBlock(48, 3, {1, 2}, {2})), 2, fx::kDefaultGain, {{0, 1}, {2}},
                 false);
    // A header bus wider than the plug-in's: the side chain still starts after all of the
    // header's channels of the main bus (slot 3).
    expectScaled(host.runBlock(rampBlock(48, 5, {3, 2}, {2})), 2, fx::kDefaultGain,
                 {{0, 3}, {1, 4}}, false);

    // A short activation request changes nothing.
    EXPECT_EQ(host.request(REQ_ACTIVATE_BUS, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}).status, 2);
}

TEST_F(Vst3Audio, SilenceFlagsInBothDirections) {
    ASSERT_TRUE(launchGainFx());
    startProcessing();
    AudioBlock b = gainBlock(40);
    b.inputSilenceFlags = 1; // the main input is silent: its slots count as 0
    const BlockResult r = host.runBlock(b);
    ASSERT_TRUE(r.done());
    EXPECT_TRUE(slotsSilent(r, 2));
    EXPECT_EQ(r.outputSilenceFlags, 1u);
    EXPECT_EQ(r.outputs[2][0], 9.0);

    // An output bus the header does not describe writes into scratch: no slot changes.
    const BlockResult hidden = host.runBlock(rampBlock(40, 2, {2}, {}));
    ASSERT_TRUE(hidden.done());
    EXPECT_EQ(hidden.outputs[0][0], 9.0);
    EXPECT_EQ(hidden.outputs[1][39], 9.0);
    // A mono output description: channel 1 goes to scratch.
    const BlockResult mono = host.runBlock(rampBlock(40, 2, {2}, {1}));
    ASSERT_TRUE(mono.done());
    EXPECT_EQ(mono.outputs[0][5], double(float(fx::kDefaultGain * ramp(0, 5))));
    EXPECT_EQ(mono.outputs[1][5], 9.0);
}

TEST_F(Vst3Audio, TransportReachesThePlugin) {
    ASSERT_TRUE(launchGainFx());
    startProcessing();
    AudioBlock b = gainBlock(16);
    BridgeProcessContext context{};
    context.state = kTransportPlaying | kTransportTempoValid;
    context.tempo = 125.0;
    context.sampleRate = 48000;
    b.context = context;
    const BlockResult r = host.runBlock(b);
    ASSERT_TRUE(r.done());
    const auto tempo = pointsOf(r, fx::kParamTempo);
    ASSERT_EQ(tempo.size(), 1u);
    EXPECT_EQ(tempo[0].value, 0.125);
    // Without a context the plug-in gets none.
    EXPECT_TRUE(pointsOf(host.runBlock(gainBlock(16)), fx::kParamTempo).empty());
    // The tempo bit unset: the plug-in sees the state unchanged.
    context.state = kTransportPlaying;
    b.context = context;
    const auto unflagged = pointsOf(host.runBlock(b), fx::kParamTempo);
    ASSERT_EQ(unflagged.size(), 1u);
    EXPECT_EQ(unflagged[0].value, 0.0);
}

TEST_F(Vst3Audio, LongBlocksAreCutTo8192FramesAndNegativeOnesToNone) {
    ASSERT_TRUE(launchGainFx());
    startProcessing(kSampleSize64);
    const BlockResult r = host.runBlock(gainBlock(10000, kSampleSize64));
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.frames, 8192);
    expectScaled(r, 2, fx::kDefaultGain, {{0}, {1}}, true);
    const auto level = pointsOf(r, fx::kParamLevel);
    ASSERT_EQ(level.size(), 1u);
    EXPECT_EQ(level[0].sampleOffset, 8191); // the plug-in processed 8,192 frames

    AudioBlock negative = gainBlock(-5, kSampleSize64);
    const BlockResult n = host.runBlock(negative);
    ASSERT_TRUE(n.done());
    const auto none = pointsOf(n, fx::kParamLevel);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].sampleOffset, 0);
    EXPECT_EQ(none[0].value, 0.0);
}

// The answer to a block the plug-in does not get: silent slots, every silence bit, nothing
// else.
void expectNotProcessed(const BlockResult& r) {
    ASSERT_TRUE(r.done());
    EXPECT_TRUE(slotsSilent(r));
    EXPECT_EQ(r.outputSilenceFlags, ~uint64_t(0));
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(r.paramChanges.empty());
}

TEST_F(Vst3Audio, BlocksThePluginMustNotGetAreAnsweredWithSilence) {
    ASSERT_TRUE(launchGainFx());
    // Before anything.
    expectNotProcessed(host.runBlock(gainBlock(64)));
    // Set up but not active.
    ASSERT_TRUE(setup(kSampleSize32).ok());
    expectNotProcessed(host.runBlock(gainBlock(64)));
    // Active but not processing.
    ASSERT_TRUE(host.setActive(true).ok());
    expectNotProcessed(host.runBlock(gainBlock(64)));
    // Processing: the plug-in gets its blocks.
    ASSERT_TRUE(host.setProcessing(true).ok());
    ASSERT_FALSE(slotsSilent(host.runBlock(gainBlock(64)), 2));
    // A block of another sample size than the prepared one never reaches the plug-in.
    expectNotProcessed(host.runBlock(gainBlock(64, kSampleSize64)));
    AudioBlock odd = gainBlock(64);
    odd.symbolicSampleSize = 7;
    expectNotProcessed(host.runBlock(odd));
    ASSERT_FALSE(slotsSilent(host.runBlock(gainBlock(64)), 2));
    // Processing off, then inactive.
    ASSERT_TRUE(host.setProcessing(false).ok());
    expectNotProcessed(host.runBlock(gainBlock(64)));
    ASSERT_TRUE(host.setProcessing(true).ok());
    ASSERT_TRUE(host.setActive(false).ok());
    expectNotProcessed(host.runBlock(gainBlock(64)));
}

TEST_F(Vst3Audio, AnotherSampleSizeAfterANewSetUpIsProcessed) {
    ASSERT_TRUE(launchGainFx());
    startProcessing(kSampleSize32);
    expectNotProcessed(host.runBlock(gainBlock(32, kSampleSize64)));
    ASSERT_TRUE(host.setProcessing(false).ok());
    ASSERT_TRUE(host.setActive(false).ok());
    startProcessing(kSampleSize64);
    expectScaled(host.runBlock(gainBlock(32, kSampleSize64)), 2, fx::kDefaultGain, {{0}, {1}},
                 true);
}

TEST_F(Vst3Audio, TheInstrumentPlaysNotesAndEchoesItsEvents) {
    ASSERT_TRUE(launchToneSynth());
    startProcessing();
    AudioBlock b;
    b.numSamples = 64;
    b.sampleRate = 48000;
    b.outputBusChannels = {2};
    b.outputFill = 9.0;
    BridgeEvent on = noteEvent(kEventNoteOn, 16, 60, 0.5f, 2, 41);
    on.tuning = 0.25f;
    on.ppqPosition = 1.5f;
    on.bus = 0;
    BridgeEvent pressure = noteEvent(kEventPolyPressure, 20, 60, 0.75f, 2, 41);
    BridgeEvent cc{};
    cc.kind = kEventLegacyMidiCC;
    cc.sampleOffset = 30;
    cc.channel = -1; // the signed channel byte
    cc.midi0 = 7;
    cc.midi1 = 100;
    cc.midi2 = 3;
    BridgeEvent data{};
    data.kind = kEventData;
    data.dataSize = 0xFFFFFFFF; // cut to the 64 bytes a record holds
    data.sampleOffset = 2;
    BridgeEvent raw{};
    raw.kind = kEventRawMidi; // not a VST 3 event: skipped
    raw.midi0 = 0x90;
    BridgeEvent off = noteEvent(kEventNoteOff, 48, 60, 0.0f, 2, 41);
    b.events = {on, pressure, cc, data, raw, off};
    const BlockResult r = host.runBlock(b);
    ASSERT_TRUE(r.done());

    const double level = fx::toneLevel(60, 0.5f);
    for (int i = 0; i < 64; ++i) {
        const double left = i >= 16 && i < 48 ? double(float(level)) : 0.0;
        const double right = i >= 16 && i < 48 ? double(float(level / 2)) : 0.0;
        ASSERT_EQ(r.outputs[0][std::size_t(i)], left) << i;
        ASSERT_EQ(r.outputs[1][std::size_t(i)], right) << i;
    }
    EXPECT_EQ(r.outputSilenceFlags, 0u);

    // Note on, pressure, controller and note off come back in order; data and raw MIDI do not.
    ASSERT_EQ(r.events.size(), 4u);
    const BridgeEvent& e0 = r.events[0];
    EXPECT_EQ(e0.kind, kEventNoteOn);
    EXPECT_EQ(e0.sampleOffset, 16);
    EXPECT_EQ(e0.channel, 2);
    EXPECT_EQ(e0.pitch, 60);
    EXPECT_EQ(e0.velocity, 0.5f);
    EXPECT_EQ(e0.tuning, 0.25f);
    EXPECT_EQ(e0.noteId, 41);
    EXPECT_EQ(e0.ppqPosition, 1.5f);
    const BridgeEvent& e1 = r.events[1];
    EXPECT_EQ(e1.kind, kEventPolyPressure);
    EXPECT_EQ(e1.velocity, 0.75f);
    EXPECT_EQ(e1.pitch, 60);
    EXPECT_EQ(e1.noteId, 41);
    const BridgeEvent& e2 = r.events[2];
    EXPECT_EQ(e2.kind, kEventLegacyMidiCC);
    EXPECT_EQ(e2.channel, -1);
    EXPECT_EQ(e2.midi0, 7);
    EXPECT_EQ(e2.midi1, 100);
    EXPECT_EQ(e2.midi2, 3);
    EXPECT_EQ(e2.sampleOffset, 30);
    const BridgeEvent& e3 = r.events[3];
    EXPECT_EQ(e3.kind, kEventNoteOff);
    EXPECT_EQ(e3.sampleOffset, 48);
    EXPECT_EQ(e3.noteId, 41);
    for (const BridgeEvent& e : r.events) {
        EXPECT_EQ(e.dataSize, 0u);
        EXPECT_EQ(e.midi3, 0);
    }

    // A silent block: all zero, flagged silent.
    AudioBlock quiet;
    quiet.numSamples = 32;
    quiet.outputBusChannels = {2};
    quiet.outputFill = 9.0;
    const BlockResult q = host.runBlock(quiet);
    ASSERT_TRUE(q.done());
    EXPECT_TRUE(slotsSilent(q, 2));
    EXPECT_EQ(q.outputSilenceFlags, 1u);
    EXPECT_TRUE(q.events.empty());
}

TEST_F(Vst3Audio, InstrumentParameterChangesAndOffsetsOutsideTheBlock) {
    ASSERT_TRUE(launchToneSynth());
    startProcessing(kSampleSize64);
    AudioBlock b;
    b.numSamples = 32;
    b.symbolicSampleSize = kSampleSize64;
    b.outputBusChannels = {2};
    b.paramChanges = {{fx::kSynthParamVolume, 0, 0.5}};
    // Offsets outside the block are taken as its first or last frame.
    b.events = {noteEvent(kEventNoteOn, -7, 20, 1.0f), noteEvent(kEventNoteOn, 1000, 10, 1.0f)};
    const BlockResult r = host.runBlock(b);
    ASSERT_TRUE(r.done());
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].sampleOffset, 0);
    EXPECT_EQ(r.events[1].sampleOffset, 31);
    const double first = 0.5 * fx::toneLevel(20, 1.0f);
    EXPECT_EQ(r.outputs[0][0], first);
    EXPECT_EQ(r.outputs[0][30], first);
    EXPECT_EQ(r.outputs[0][31], first + 0.5 * fx::toneLevel(10, 1.0f));
    EXPECT_EQ(r.outputs[1][31], (first + 0.5 * fx::toneLevel(10, 1.0f)) / 2);
}

// The host is the plug-in's host: the output changes of a block go to its controller (before
// any later request is answered, and by themselves while none comes), and the latency restart
// the controller asks for then reaches the plug-in side with the latency the plug-in reports.
TEST_F(Vst3Audio, OutputChangesReachTheControllerAndItsLatencyRestartCarriesTheLatency) {
    ASSERT_TRUE(launch(fixturePath(fx::kLatencyFxBundle)));
    EXPECT_EQ(init.latencySamples, fx::kLatencyFxShortLatency);
    startProcessing();
    struct Step {
        double lookahead;
        uint32_t latency;
        bool askFirst; // a request follows the block at once
    };
    for (const Step step : {Step{1.0, fx::kLatencyFxLongLatency, true},
                            Step{0.0, fx::kLatencyFxShortLatency, false}}) {
        SCOPED_TRACE(step.latency);
        AudioBlock b = rampBlock(64, 2, {2}, {2});
        b.paramChanges = {{fx::kLatencyFxParamLookahead, 0, step.lookahead}};
        const BlockResult announced = host.runBlock(b);
        ASSERT_TRUE(announced.done());
        // The processor announces the latency; the plug-in does not report it yet.
        const auto points = pointsOf(announced, fx::kLatencyFxParamLatency);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(points[0].value, fx::latencyValue(step.latency));
        EXPECT_NE(announced.latencySamples, int32_t(step.latency));
        if (step.askFirst) {
            EXPECT_EQ(host.getParam(fx::kLatencyFxParamLatency),
                      std::optional<double>(fx::latencyValue(step.latency)));
        }
        const auto restart = host.waitForEvent(EVT_RESTART_COMPONENT, 10s);
        ASSERT_TRUE(restart.has_value());
        RestartComponentLatencyEvent e;
        ASSERT_TRUE(decodeRecord(restart->payload, e));
        EXPECT_EQ(e, (RestartComponentLatencyEvent{Steinberg::Vst::kLatencyChanged, step.latency}));
        const BlockResult next = host.runBlock(rampBlock(64, 2, {2}, {2}));
        ASSERT_TRUE(next.done());
        EXPECT_EQ(next.latencySamples, int32_t(step.latency));
        EXPECT_TRUE(pointsOf(next, fx::kLatencyFxParamLatency).empty());
    }
    // One restart per change.
    EXPECT_TRUE(host.takeEvents().empty());
}

TEST_F(Vst3Audio, ABrokenAudioChannelEndsOnlyTheAudioThread) {
    ASSERT_TRUE(launchGainFx());
    startProcessing();
    ASSERT_TRUE(host.runBlock(gainBlock(16)).done());
    host.link().audio.close();
    // The control channel still serves requests.
    EXPECT_TRUE(host.ping().ok());
    EXPECT_TRUE(host.setParam(fx::kParamGain, 0.75).ok());
    EXPECT_EQ(host.getParam(fx::kParamGain), std::optional<double>(0.75));
    EXPECT_EQ(exitCodeOf(host.shutdown()), 0);
}

} // namespace
} // namespace kelvarine::test::vst3host
