// Audio blocks through KelvarineHost in "vst2" mode with the fixture gain effect, checked
// sample by sample: 32- and 64-bit paths, silence before the plug-in is switched on, frame
// counts clamped, parameter changes from the region, latency and tail, time information.
#include "tests/host/vst2/hosting_support.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace {

using namespace kelvarine;
using namespace kelvarine::test;
using namespace kelvarine::test::vst2host;
using namespace kelvarine::fixtures::vst2;

class Vst2Audio : public Vst2HostTest {
protected:
    void SetUp() override {
        Vst2HostTest::SetUp();
        ASSERT_TRUE(launchFixture(kGainBundle));
    }
    // Triggers a gain fixture action through its action parameter.
    void action(GainAction a) { ASSERT_TRUE(host.setParam(kGainParamAction, actionValue(a)).ok()); }
    // The "process" notes the fixture logged: frames and kind.
    std::vector<std::pair<int64_t, std::string>> processNotes() const {
        std::vector<std::pair<int64_t, std::string>> out;
        for (const LogLine& line : notes("process")) {
            out.emplace_back(line.value, line.extra);
        }
        return out;
    }
};

// The gain fixture's 32-bit output for an input sample.
float gain32(double in, float gainValue) {
    const float factor = 2.0f * gainValue;
    return static_cast<float>(in) * factor + 0.0f;
}

TEST_F(Vst2Audio, SilenceInAll32SlotsBeforeThePluginIsSwitchedOn) {
    ASSERT_TRUE(host.send(Vst2SetupProcessingRequest{0, 0, 512, 48000}).ok());
    AudioBlock block = rampBlock(256, 2);
    block.outputFill = 7.0;
    block.events = {rawMidi(0, 0x90, 60, 100)};
    for (int round = 0; round < 2; ++round) {
        const BlockResult r = host.runBlock(block);
        ASSERT_TRUE(r.done());
        ASSERT_EQ(r.outputs.size(), std::size_t(kMaxChannels));
        for (const auto& slot : r.outputs) {
            for (double v : slot) {
                ASSERT_EQ(v, 0.0);
            }
        }
        EXPECT_TRUE(r.events.empty());
        // Switched on and off again: silence once more.
        ASSERT_TRUE(host.setActive(round == 0).ok());
        if (round == 0) {
            ASSERT_TRUE(host.setActive(false).ok());
        }
    }
    action(kActionLogProcess);
    EXPECT_TRUE(host.runBlock(block).done());
    EXPECT_TRUE(processNotes().empty()); // the plug-in was never asked to process
}

TEST_F(Vst2Audio, GainProcessedSampleBySample32Bit) {
    startProcessing();
    ASSERT_TRUE(host.setParam(kGainParamGain, 0.25).ok());
    AudioBlock block = rampBlock(512, 2);
    block.outputFill = 9.0;
    action(kActionLogProcess);
    const BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(r.outputs[std::size_t(c)][std::size_t(i)],
                      gain32(block.inputs[std::size_t(c)][std::size_t(i)], 0.25f))
                << c << " " << i;
        }
    }
    // Slots beyond the plug-in's outputs are not touched.
    EXPECT_EQ(r.outputs[2][0], 9.0);
    EXPECT_EQ(processNotes(), (std::vector<std::pair<int64_t, std::string>>{{512, "replacing"}}));
    EXPECT_EQ(r.latencySamples, kGainLatency);
    EXPECT_DOUBLE_EQ(r.tailSeconds, double(kGainTailSamples) / 48000.0);
}

TEST_F(Vst2Audio, DoublePrecisionWhenAskedAndSupported) {
    startProcessing(48000, 512, kSampleSize64);
    AudioBlock block = rampBlock(300, 2, kSampleSize64);
    action(kActionLogProcess);
    const BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 300; ++i) {
            const double in = block.inputs[std::size_t(c)][std::size_t(i)];
            ASSERT_EQ(r.outputs[std::size_t(c)][std::size_t(i)],
                      in * double(2.0f * kGainDefaultValue) + kGainDoublePathOffset);
        }
    }
    EXPECT_EQ(processNotes(),
              (std::vector<std::pair<int64_t, std::string>>{{300, "doubleReplacing"}}));
    // The same host with a 32-bit block goes back to processReplacing.
    action(kActionLogProcess);
    ASSERT_TRUE(host.runBlock(rampBlock(100, 2)).done());
    EXPECT_EQ(processNotes().back(), (std::pair<int64_t, std::string>{100, "replacing"}));
}

TEST_F(Vst2Audio, FrameCountsAreClamped) {
    startProcessing();
    // 10,000 frames: 8,192 processed, and the output slot beyond them is not written.
    float* slot0 = host.link().region.outputSlot<float>(0);
    slot0[8192] = 5.0f;
    action(kActionLogProcess);
    AudioBlock big = rampBlock(10000, 2);
    const BlockResult r = host.runBlock(big);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.frames, 8192);
    EXPECT_EQ(r.outputs[1][8191], gain32(big.inputs[1][8191], kGainDefaultValue));
    EXPECT_EQ(slot0[8192], 5.0f);
    // -5: the process entry is still called, with 0 frames.
    action(kActionLogProcess);
    AudioBlock negative = rampBlock(0, 2);
    negative.numSamples = -5;
    ASSERT_TRUE(host.runBlock(negative).done());
    EXPECT_EQ(processNotes(), (std::vector<std::pair<int64_t, std::string>>{{8192, "replacing"},
                                                                            {0, "replacing"}}));
}

// A plug-in side that writes a frame count into the header behind the harness's back.
TEST_F(Vst2Audio, NegativeAndHugeCountsFromTheRegionAreClamped) {
    startProcessing();
    BridgeShmHeader* h = host.header();
    AudioBlock block = rampBlock(16, 2);
    block.events.assign(1, rawMidi(0, 0x90, 1, 1));
    block.paramChanges.assign(1, BridgeParamChange{kGainParamGain, 0, 0.5});
    ASSERT_TRUE(host.runBlock(block).done());
    // The next block claims far more events and changes than the region holds.
    ASSERT_TRUE(host.link().audio.beginBlock());
    h->numInputEvents = 1 << 30;
    h->numInputParamChanges = -7;
    h->numSamples = 1 << 30;
    ASSERT_TRUE(host.link().audio.requestAndWait(kAudioProcess, 5000));
    ASSERT_TRUE(host.ping().ok());
    h->numInputEvents = -1;
    h->numInputParamChanges = 1 << 30;
    for (int i = 0; i < kMaxParamChanges; ++i) {
        h->inputParamChanges[i] = BridgeParamChange{kGainParamGain, 0, 0.125};
    }
    ASSERT_TRUE(host.link().audio.beginBlock());
    ASSERT_TRUE(host.link().audio.requestAndWait(kAudioProcess, 5000));
    EXPECT_EQ(host.getParam(kGainParamGain), std::optional<double>(0.125));
    // 4,096 changes applied, not more.
    int sets = 0;
    for (const LogLine& line : log()) {
        sets += line.kind == 'S' && line.opt == 0.125;
    }
    EXPECT_EQ(sets, kMaxParamChanges);
}

// Parameter changes in the region apply at the block's start; ids at or beyond the parameter
// count (the top bit set included) are ignored.
TEST_F(Vst2Audio, ParameterChangesFromTheRegion) {
    startProcessing();
    AudioBlock block = rampBlock(128, 2);
    block.paramChanges = {
        BridgeParamChange{kGainParamGain, 100, 0.25},
        BridgeParamChange{uint32_t(kGainNumParams), 0, 0.5},
        BridgeParamChange{0x80000000u, 0, 0.5},
        BridgeParamChange{0xFFFFFFFFu, 0, 0.5},
    };
    const BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.outputs[0][0], gain32(block.inputs[0][0], 0.25f));
    EXPECT_EQ(r.outputs[1][127], gain32(block.inputs[1][127], 0.25f));
    std::vector<std::pair<int64_t, double>> sets;
    for (const LogLine& line : log()) {
        if (line.kind == 'S') {
            sets.emplace_back(line.index, line.opt);
        }
    }
    EXPECT_EQ(sets, (std::vector<std::pair<int64_t, double>>{{kGainParamGain, 0.25}}));
}

TEST_F(Vst2Audio, LatencyFollowsThePluginAndTailNeedsARate) {
    startProcessing();
    AudioBlock block = rampBlock(32, 2);
    block.sampleRate = 48000;
    BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.latencySamples, kGainLatency);
    EXPECT_DOUBLE_EQ(r.tailSeconds, 0.1);
    // A block without a rate keeps the tail as it was; the latency is still written.
    action(kActionLatencyChange);
    ASSERT_TRUE(host.waitForEvent(EVT_IO_CHANGED, 10s).has_value());
    block.sampleRate = 0;
    r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.latencySamples, kGainChangedLatency);
    EXPECT_DOUBLE_EQ(r.tailSeconds, 0.1);
    block.sampleRate = 96000;
    r = host.runBlock(block);
    EXPECT_DOUBLE_EQ(r.tailSeconds, 0.05);
    EXPECT_EQ(r.outputSilenceFlags, 0u);
    EXPECT_TRUE(r.paramChanges.empty());
}

std::string timeLine(const std::vector<LogLine>& calls) {
    for (const LogLine& line : calls) {
        if (line.code == audioMasterGetTime) {
            return line.extra;
        }
    }
    return "(none)";
}

// audioMasterGetTime during a block answers the block's transport as time information.
TEST_F(Vst2Audio, TimeInformationFromTheBlockContext) {
    startProcessing();
    AudioBlock block = rampBlock(64, 2);
    block.sampleRate = 44100;
    BridgeProcessContext c{};
    c.state = kTransportPlaying | kTransportCycleActive | kTransportTempoValid |
              kTransportTimeSigValid | kTransportClockValid | 0x10000;
    c.sampleRate = 12345; // not used: the header's rate is
    c.projectTimeSamples = 88200;
    c.systemTime = 123456789012;
    c.continuousTimeSamples = 999;
    c.projectTimeMusic = 4.5;
    c.barPositionMusic = 4.0;
    c.cycleStartMusic = 2.0;
    c.cycleEndMusic = 10.25;
    c.tempo = 133.5;
    c.timeSigNumerator = 7;
    c.timeSigDenominator = 8;
    c.smpteOffsetSubframes = 55;
    c.frameRateFlags = 3;
    c.samplesToNextClock = 17;
    block.context = c;
    action(kActionLogTimeInfo);
    ASSERT_TRUE(host.runBlock(block).done());
    std::ostringstream expected;
    expected << "samplePos=88200 sampleRate=44100 nanoSeconds=123456789012 ppqPos=4.5 "
                "tempo=133.5 barStartPos=4 cycleStartPos=2 cycleEndPos=10.25 "
                "timeSigNumerator=7 timeSigDenominator=8 smpteOffset=0 smpteFrameRate=0 "
                "samplesToNextClock=17 flags="
             << int32_t(c.state);
    EXPECT_EQ(timeLine(logOf('H', audioMasterGetTime)), expected.str());

    // Without a context every field is 0.
    block.context.reset();
    action(kActionLogTimeInfo);
    ASSERT_TRUE(host.runBlock(block).done());
    const auto calls = logOf('H', audioMasterGetTime);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].extra,
              "samplePos=0 sampleRate=0 nanoSeconds=0 ppqPos=0 tempo=0 barStartPos=0 "
              "cycleStartPos=0 cycleEndPos=0 timeSigNumerator=0 timeSigDenominator=0 "
              "smpteOffset=0 smpteFrameRate=0 samplesToNextClock=0 flags=0");
}

// The handshake rules of the host's audio loop: any byte other than 'P' is acknowledged at
// once and the loop goes on; 'Q' is acknowledged and ends it.
TEST_F(Vst2Audio, OtherBytesAreAcknowledgedAndQuitEndsTheAudioLoop) {
    startProcessing();
    AudioSyncChannel& audio = host.link().audio;
    ASSERT_TRUE(audio.requestAndWait('X', 5000));
    ASSERT_TRUE(host.runBlock(rampBlock(8, 2)).done());
    ASSERT_TRUE(audio.requestAndWait(kAudioQuit, 5000));
    // The audio loop has ended: the next block is not answered, the host still is.
    EXPECT_EQ(host.runBlock([] {
                      AudioBlock b = rampBlock(8, 2);
                      b.timeoutMs = 300;
                      return b;
                  }())
                  .outcome,
              BlockOutcome::TimedOut);
    EXPECT_TRUE(host.ping().ok());
    EXPECT_EQ(exitCodeOf(host.shutdown()), 0);
}

} // namespace
