// The wrapper's audio path through the real host: buses, latency and tail mirrored, audio in
// and out in both sample sizes, the side chain, parameter changes and events both ways, the
// silence bits, blocks longer than the shared memory holds, offline blocks and their longer
// wait, and a host that dies or hangs while the DAW plays.
#include "tests/plugins/vst3/wrapper_support.h"

#include "core/shm_layout.h"
#include "pluginterfaces/vst/ivstevents.h"

#include <csignal>

namespace kelvarine::test {
namespace {

using namespace Steinberg;
using json = nlohmann::json;

class WrapperAudio : public ::testing::Test {
protected:
    void open(const std::string& bundle, const vst3::ClassId& cid, int32_t maxFrames = 512,
              int32_t sampleSize = Vst::kSample32) {
        w = openWrapper(bundle, cid);
        ASSERT_EQ(w.initResult, kResultOk);
        startProcessing(*w.plugin, maxFrames, sampleSize);
    }
    tresult block(int32_t frames, int32_t mode = -1) {
        tresult result = kResultFalse;
        EXPECT_TRUE(audio.run([&] { result = w.plugin->process(frames, mode); }));
        return result;
    }
    daw::Vst3DawInstance& p() { return *w.plugin; }
    OpenWrapper w;
    daw::DawAudioThread audio;
};

TEST_F(WrapperAudio, MirrorsTheHostedBusesLatencyTailAndSampleSizes) {
    open(fixturePath(kGainFxBridge), fx::kGainFxCid);
    Vst::IComponent* c = p().component();
    ASSERT_EQ(c->getBusCount(Vst::kAudio, Vst::kInput), 2);
    ASSERT_EQ(c->getBusCount(Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ(c->getBusCount(Vst::kEvent, Vst::kInput), 0);
    Vst::BusInfo info{};
    ASSERT_EQ(c->getBusInfo(Vst::kAudio, Vst::kInput, 1, info), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.name)), u"Side Chain");
    EXPECT_EQ(info.busType, Vst::kAux);
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(c->getBusInfo(Vst::kAudio, Vst::kInput, 2, info), kInvalidArgument);
    Vst::SpeakerArrangement arr = 0;
    ASSERT_EQ(p().processor()->getBusArrangement(Vst::kOutput, 0, arr), kResultOk);
    EXPECT_EQ(arr, fx::kSpeakerStereo);
    EXPECT_EQ(p().processor()->getLatencySamples(), fx::kLatencySamples);
    EXPECT_EQ(p().processor()->getTailSamples(), fx::kTailSamples);
    EXPECT_EQ(p().processor()->canProcessSampleSize(Vst::kSample64), kResultOk);
    FUnknownPtr<Vst::IProcessContextRequirements> req(c);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->getProcessContextRequirements(), fx::kProcessContextRequirements);
    // Mono arrangements accepted by the plug-in reach the cached buses.
    Vst::SpeakerArrangement ins[2] = {fx::kSpeakerMono, fx::kSpeakerMono};
    Vst::SpeakerArrangement outs[1] = {fx::kSpeakerMono};
    ASSERT_EQ(p().processor()->setBusArrangements(ins, 2, outs, 1), kResultOk);
    ASSERT_EQ(c->getBusInfo(Vst::kAudio, Vst::kInput, 0, info), kResultOk);
    EXPECT_EQ(info.channelCount, 1);
}

TEST_F(WrapperAudio, CarriesAudioInBothSampleSizesWithTheSideChain) {
    for (int32_t size : {Vst::kSample32, Vst::kSample64}) {
        SCOPED_TRACE(size);
        open(fixturePath(kGainFxBridge), fx::kGainFxCid, 512, size);
        for (int32_t i = 0; i < 64; ++i) {
            p().inputs.channel32(0, 0)[i] = p().inputs.channel32(0, 1)[i] = 0.01f * i;
            p().inputs.channel64(0, 0)[i] = p().inputs.channel64(0, 1)[i] = 0.01 * i;
            p().inputs.channel32(1, 0)[i] = p().inputs.channel64(1, 0)[i] = 1.0;
        }
        ASSERT_EQ(block(64), kResultOk);
        for (int32_t i = 0; i < 64; ++i) {
            const double out = size == Vst::kSample64 ? p().outputs.channel64(0, 1)[i]
                                                      : p().outputs.channel32(0, 1)[i];
            ASSERT_NEAR(out, 0.5 * 0.01 * i, 1e-6) << i; // the side chain is off by default
        }
        ASSERT_EQ(p().activateBus(Vst::kAudio, Vst::kInput, 1, true), kResultOk);
        ASSERT_EQ(block(64), kResultOk);
        const double out = size == Vst::kSample64 ? p().outputs.channel64(0, 0)[10]
                                                  : p().outputs.channel32(0, 0)[10];
        EXPECT_NEAR(out, 0.5 * (0.1 + 1.0), 1e-6);
    }
}

TEST_F(WrapperAudio, ParameterChangesTravelBothWaysAndUpdateTheCache) {
    open(fixturePath(kGainFxBridge), fx::kGainFxCid);
    p().inputs.fill(1.0);
    int32 queueIndex = 0, pointIndex = 0;
    auto* queue = p().inputChanges.addParameterData(fx::kParamGain, queueIndex);
    ASSERT_NE(queue, nullptr);
    queue->addPoint(5, 0.25, pointIndex);
    p().withContext = true;
    p().context.state = Vst::ProcessContext::kTempoValid;
    p().context.tempo = 120;
    ASSERT_EQ(block(64), kResultOk);
    EXPECT_FLOAT_EQ(p().outputs.channel32(0, 0)[0], 0.25f);
    EXPECT_DOUBLE_EQ(p().controller()->getParamNormalized(fx::kParamGain), 0.25);
    // The echo of the point, the level and the tempo come back as output changes.
    auto* echo = p().outputChanges.findQueue(fx::kParamGain);
    ASSERT_NE(echo, nullptr);
    int32 offset = 0;
    Vst::ParamValue value = 0;
    ASSERT_EQ(echo->getPoint(0, offset, value), kResultOk);
    EXPECT_EQ(offset, 5);
    EXPECT_DOUBLE_EQ(value, 0.25);
    auto* tempo = p().outputChanges.findQueue(fx::kParamTempo);
    ASSERT_NE(tempo, nullptr);
    ASSERT_EQ(tempo->getPoint(0, offset, value), kResultOk);
    EXPECT_DOUBLE_EQ(value, 0.12);
    ASSERT_NE(p().outputChanges.findQueue(fx::kParamLevel), nullptr);
}

TEST_F(WrapperAudio, ABusIsSilentOnlyWhenAllItsChannelsAreAndOutputsFlagOnlyTheirChannels) {
    open(fixturePath(kGainFxBridge), fx::kGainFxCid);
    p().inputs.fill(1.0);
    p().inputs.buffers[0].silenceFlags = 0b01; // one silent channel: the bus still sounds
    ASSERT_EQ(block(64), kResultOk);
    EXPECT_EQ(p().outputs.buffers[0].silenceFlags, 0u);
    EXPECT_FLOAT_EQ(p().outputs.channel32(0, 1)[3], 0.5f);

    p().inputs.fill(0.0);
    p().inputs.buffers[0].silenceFlags = 0b11;
    ASSERT_EQ(block(64), kResultOk);
    EXPECT_EQ(p().outputs.buffers[0].silenceFlags, 0b11u); // the stereo bus's own bits only
}

TEST_F(WrapperAudio, BlocksLongerThanTheRegionHoldsArriveWhole) {
    open(fixturePath(kGainFxBridge), fx::kGainFxCid, 20000);
    constexpr int32_t kFrames = 20000; // three pieces
    for (int32_t i = 0; i < kFrames; ++i) {
        p().inputs.channel32(0, 0)[i] = static_cast<float>(i % 1000) / 1000.0f;
    }
    std::fill_n(p().outputs.channel32(0, 0), kFrames, 7.0f); // stale output
    int32 q = 0, pt = 0;
    p().inputChanges.addParameterData(fx::kParamGain, q)->addPoint(12000, 0.25, pt);
    ASSERT_EQ(block(kFrames), kResultOk);
    for (int32_t i = 0; i < kFrames; ++i) {
        // The gain point lies in the second piece; the fixture applies a queue's last point
        // to its whole block.
        const float gain = i < 8192 ? 0.5f : 0.25f;
        ASSERT_NEAR(p().outputs.channel32(0, 0)[i], gain * (i % 1000) / 1000.0f, 1e-6) << i;
    }
    auto* echo = p().outputChanges.findQueue(fx::kParamGain);
    ASSERT_NE(echo, nullptr);
    int32 offset = 0;
    Vst::ParamValue value = 0;
    ASSERT_EQ(echo->getPoint(0, offset, value), kResultOk);
    EXPECT_EQ(offset, 12000);
}

TEST_F(WrapperAudio, EventsTravelBothWaysThroughTheInstrument) {
    open(fixturePath(kToneSynthBridge), fx::kToneSynthCid);
    Vst::Event on{};
    on.type = Vst::Event::kNoteOnEvent;
    on.sampleOffset = 10;
    on.noteOn = {0, 60, 0.f, 1.0f, 500, 7};
    ASSERT_EQ(p().inputEvents.addEvent(on), kResultOk);
    Vst::Event sysex{};
    sysex.type = Vst::Event::kDataEvent;
    uint8_t bytes[65] = {0xF0};
    sysex.data = {65, Vst::DataEvent::kMidiSysEx, bytes};
    ASSERT_EQ(p().inputEvents.addEvent(sysex), kResultOk); // 65 bytes: not carried
    ASSERT_EQ(block(64), kResultOk);
    EXPECT_FLOAT_EQ(p().outputs.channel32(0, 0)[9], 0.0f);
    EXPECT_NEAR(p().outputs.channel32(0, 0)[10], fx::toneLevel(60, 1.0f), 1e-6);
    ASSERT_EQ(p().outputEvents.getEventCount(), 1);
    const Vst::Event& echo = p().outputEvents.at(0);
    EXPECT_EQ(echo.type, Vst::Event::kNoteOnEvent);
    EXPECT_EQ(echo.sampleOffset, 10);
    EXPECT_EQ(echo.noteOn.pitch, 60);
    EXPECT_EQ(echo.noteOn.noteId, 7);
    EXPECT_EQ(echo.noteOn.length, 0); // the length is not carried
}

// A host that answers with outputs no honest host writes (the scripted host's
// "hostile-outputs": events and parameter points at offsets -5, 1,000,000, INT32_MIN and 3,
// events on event buses 1 and -1 that the plug-in does not have, points of 7.0, -2.0, not a
// number and 0.5, a tail of 1e300 s and a latency of -7): the DAW gets every event and point
// inside its block (a block in pieces: inside the piece it came with), events only on the
// plug-in's own event bus, normalised values only, an infinite tail and no latency.
TEST_F(WrapperAudio, HostileOutputsReachTheDawClampedIntoTheBlock) {
    TempDir dir;
    json m = bridgeManifest(kGainFxBridge);
    m["hostAppPath"] = KELVARINE_WRAPPER_TEST_HOST;
    m["pluginName"] = "hostile-outputs";
    open(makeWrapperCopy(BridgeFormat::Vst3, dir.path(), "Hostile", m), fx::kGainFxCid, 10000);
    ASSERT_EQ(p().component()->getBusCount(Vst::kEvent, Vst::kOutput), 1);
    p().inputs.fill(0.5);
    for (int32_t frames : {64, 10000}) {
        SCOPED_TRACE(frames);
        const int32_t pieces = frames > kMaxBlockFrames ? 2 : 1;
        ASSERT_EQ(block(frames), kResultOk);
        // Per piece: the four events on bus 0 (offsets 0, the piece's last frame, 0 and 3).
        ASSERT_EQ(p().outputEvents.getEventCount(), 4 * pieces);
        for (int32 i = 0; i < p().outputEvents.getEventCount(); ++i) {
            const Vst::Event& e = p().outputEvents.at(i);
            EXPECT_EQ(e.busIndex, 0);
            EXPECT_GE(e.sampleOffset, 0);
            EXPECT_LT(e.sampleOffset, frames);
        }
        EXPECT_EQ(p().outputEvents.at(1).sampleOffset, std::min(frames, kMaxBlockFrames) - 1);
        EXPECT_EQ(p().outputEvents.at(4 * pieces - 3).sampleOffset, frames - 1);
        // Per piece: 1.0 at its first frame (7.0; the point not a number is dropped), 0.5 three
        // frames in, 0.0 at its last frame (-2.0).
        auto* queue = p().outputChanges.findQueue(1);
        ASSERT_NE(queue, nullptr);
        ASSERT_EQ(queue->getPointCount(), 3 * pieces);
        for (int32 i = 0; i < queue->getPointCount(); ++i) {
            int32 offset = -1;
            Vst::ParamValue value = -1;
            ASSERT_EQ(queue->getPoint(i, offset, value), kResultOk);
            EXPECT_GE(offset, 0);
            EXPECT_LT(offset, frames);
            constexpr double kExpected[] = {1.0, 0.5, 0.0};
            EXPECT_EQ(value, kExpected[i % 3]);
        }
        EXPECT_EQ(p().processor()->getTailSamples(), 0xFFFFFFFFu);
        EXPECT_EQ(p().processor()->getLatencySamples(), 0u);
        // The audio went through (the scripted host copies it).
        EXPECT_FLOAT_EQ(p().outputs.channel32(0, 0)[frames - 1], 0.5f);
    }
}

// A host that keeps writing huge counts into the header (the scripted host's
// "scribble-counts": bus, event and parameter point counts of INT32_MAX, at any moment): the
// wrapper bounds its loops by its own counts and clamps the host's, so the DAW's buffers and
// lists are never read or written beyond their ends (AddressSanitizer would stop the test),
// and every block still carries its audio.
TEST_F(WrapperAudio, CountsTheHostScribblesIntoTheHeaderNeverBoundTheWrappersLoops) {
    TempDir dir;
    json m = bridgeManifest(kGainFxBridge);
    m["hostAppPath"] = KELVARINE_WRAPPER_TEST_HOST;
    m["pluginName"] = "scribble-counts";
    open(makeWrapperCopy(BridgeFormat::Vst3, dir.path(), "Scribbled", m), fx::kGainFxCid);
    p().inputs.fill(0.5);
    int answered = 0;
    ASSERT_TRUE(audio.run([&] {
        for (int i = 0; i < 500; ++i) {
            p().outputs.channel32(0, 0)[63] = 0.0f;
            if (p().process(64) == kResultOk && p().outputs.channel32(0, 0)[63] == 0.5f) {
                ++answered;
            }
        }
    }));
    EXPECT_GT(answered, 0);
    EXPECT_LE(p().outputEvents.getEventCount(), kMaxEvents);
}

TEST_F(WrapperAudio, OfflineBlocksWaitForASlowHostWhereRealTimeBlocksGoSilent) {
    TempDir dir;
    json m = bridgeManifest(kGainFxBridge);
    m["hostAppPath"] = KELVARINE_WRAPPER_TEST_HOST;
    m["pluginName"] = "slow-blocks";
    open(makeWrapperCopy(BridgeFormat::Vst3, dir.path(), "Slow", m), fx::kGainFxCid);
    p().inputs.fill(0.5);
    ASSERT_EQ(block(64, Vst::kOffline), kResultOk);
    EXPECT_FLOAT_EQ(p().outputs.channel32(0, 0)[0], 0.5f); // the stand-in copies in to out
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(block(64, Vst::kRealtime), kResultOk);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(380));
    EXPECT_FLOAT_EQ(p().outputs.channel32(0, 0)[0], 0.0f);
    EXPECT_EQ(p().outputs.buffers[0].silenceFlags, 0b11u);
}

TEST_F(WrapperAudio, AHostKilledDuringPlaybackLeavesEveryBlockSilentAndQuick) {
    open(fixturePath(kGainFxBridge), fx::kGainFxCid);
    p().inputs.fill(1.0);
    ASSERT_EQ(block(64), kResultOk);
    auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_EQ(::kill(hosts[0], SIGKILL), 0);
    for (int i = 0; i < 50; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(block(64), kResultOk);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
        EXPECT_FLOAT_EQ(p().outputs.channel32(0, 0)[0], 0.0f);
    }
}

TEST_F(WrapperAudio, AHostThatStopsAnsweringBlocksIsKeptAndTheBlocksAreSilent) {
    TempDir dir;
    json m = bridgeManifest(kGainFxBridge);
    m["hostAppPath"] = KELVARINE_WRAPPER_TEST_HOST;
    m["pluginName"] = "hang-blocks";
    open(makeWrapperCopy(BridgeFormat::Vst3, dir.path(), "Hung", m), fx::kGainFxCid, 4800);
    const auto hosts = childProcesses("kelvarine_wrap", false);
    ASSERT_EQ(hosts.size(), 1u);
    p().inputs.fill(1.0);
    // The DAW goes on playing at its pace, 0.1 s blocks every 20 ms, for 3 s: the blocks the
    // host holds are silent, and a host that still answers its requests is no dead host (a
    // plug-in may hold its blocks for seconds while it loads a preset).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int blocks = 0;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(block(4800), kResultOk);
        if (++blocks > 3) { // the host copies the first three
            EXPECT_FLOAT_EQ(p().outputs.channel32(0, 0)[0], 0.0f);
        }
        dispatch::MainQueue::shared().drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(childProcesses("kelvarine_wrap", false), hosts);
    // The DAW ends the instance: the host is stopped and reaped.
    w.plugin.reset();
    w.module.reset();
    EXPECT_TRUE(childProcesses("kelvarine_wrap", false).empty());
    EXPECT_TRUE(zombieChildren().empty());
}

TEST_F(WrapperAudio, AHostStoppedDuringPlaybackIsKilledWithoutWaitingOnIt) {
    TempDir dir;
    json m = bridgeManifest(kGainFxBridge);
    m["hostAppPath"] = KELVARINE_WRAPPER_TEST_HOST;
    m["pluginName"] = "record";
    open(makeWrapperCopy(BridgeFormat::Vst3, dir.path(), "Stopped", m), fx::kGainFxCid, 4800);
    const auto hosts = scriptedHostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    p().inputs.fill(1.0);
    ASSERT_EQ(block(4800), kResultOk);
    ASSERT_TRUE(stopProcess(hosts[0])); // acts on nothing but SIGKILL now
    // The DAW goes on playing for 2 s: the blocks are silent and nothing on the main queue
    // waits on the host.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto longestDrain = std::chrono::steady_clock::duration::zero();
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(block(4800), kResultOk);
        EXPECT_FLOAT_EQ(p().outputs.channel32(0, 0)[0], 0.0f);
        const auto start = std::chrono::steady_clock::now();
        dispatch::MainQueue::shared().drain();
        longestDrain = std::max(longestDrain, std::chrono::steady_clock::now() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(longestDrain, std::chrono::milliseconds(1000));
    EXPECT_EQ(scriptedHostChildren(), hosts);
    // The DAW ends the instance: its first request there goes unanswered for its whole 15 s,
    // which finds the host hung: it is killed at once (no shutdown request, no pause, no
    // SIGTERM that a stopped process ignores) and nothing more waits on it.
    w.plugin.reset();
    w.module.reset();
    EXPECT_TRUE(scriptedHostChildren().empty());
    EXPECT_TRUE(zombieChildren().empty());
}

} // namespace
} // namespace kelvarine::test
