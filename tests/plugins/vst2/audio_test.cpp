// The VST 2 wrapper's audio entries through the real host and the fixtures: replacing,
// accumulating and 64-bit blocks, the frame and channel bounds, the transport from the DAW's
// get-time answer, latency and tail, MIDI in and out (out through the DAW's host callback)
// with the 1,024-event bound, and the real plug-ins Debian ships.
#include "tests/plugins/vst2/wrapper_support.h"

#include "core/shm_layout.h"
#include "tests/host/vst2/leak_suppressions.h"

#include <cmath>
#include <limits>

namespace kelvarine::test {
namespace {

class Vst2WrapperAudio : public ::testing::Test {
protected:
    std::unique_ptr<daw::Vst2DawPlugin> openBridge(const char* bridge) {
        auto p = loadVst2(fixturePath(bridge));
        if (p) {
            p->open(48000, 512);
        }
        return p;
    }
    static void fill(std::vector<std::vector<float>>& buffers, float v) {
        for (auto& c : buffers) {
            std::fill(c.begin(), c.end(), v);
        }
    }
    FixtureLog log;
};

TEST_F(Vst2WrapperAudio, ReplacingAccumulatingAnd64BitBlocksTakeTheirOwnPaths) {
    auto p = openBridge(kGainBridge);
    ASSERT_TRUE(p);
    ASSERT_NE(p->effect()->processDoubleReplacing, nullptr);
    p->effect()->setParameter(p->effect(), fx::kGainParamGain, 0.75f); // factor 1.5
    p->layOutBuffers(256);
    fill(p->inputs, 0.5f);
    fill(p->outputs, 9.0f);
    p->process(256);
    for (auto& c : p->outputs) {
        EXPECT_EQ(c[255], 0.75f);
    }
    p->process(256, true); // adds
    EXPECT_EQ(p->outputs[1][0], 1.5f);
    for (auto& c : p->inputs64) {
        std::fill(c.begin(), c.end(), 0.25);
    }
    p->process64(256);
    EXPECT_DOUBLE_EQ(p->outputs64[0][100], 0.375 + fx::kGainDoublePathOffset);
    // Latency and tail come back with every answered block.
    EXPECT_EQ(p->effect()->initialDelay, fx::kGainLatency);
    EXPECT_EQ(p->dispatch(effGetTailSize), fx::kGainTailSamples);
}

TEST_F(Vst2WrapperAudio, FrameAndChannelBounds) {
    auto p = openBridge(kGainBridge);
    ASSERT_TRUE(p);
    p->effect()->setParameter(p->effect(), fx::kGainParamAction,
                              fx::actionValue(fx::kActionLogProcess));
    p->layOutBuffers(16);
    fill(p->outputs, 3.0f);
    p->process(0); // handshakes, copies and zeroes nothing
    EXPECT_EQ(p->outputs[0][0], 3.0f);
    const auto noted = log.find('N', "process");
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0].value, 0);

    // A block longer than the region holds goes through in two pieces: every frame answered.
    p->layOutBuffers(10000);
    fill(p->inputs, 1.0f);
    fill(p->outputs, 7.0f);
    p->process(10000);
    for (const auto& c : p->outputs) {
        for (size_t f : {size_t(0), size_t(8191), size_t(8192), size_t(9999)}) {
            EXPECT_EQ(c[f], 1.0f) << f;
        }
    }
    p->process(10000, true); // adds, piece by piece
    EXPECT_EQ(p->outputs[0][9999], 2.0f);

    // 40 outputs: the answer carries 32 slots; channels 32 to 39 are left alone.
    auto wide = openBridge(kToneWideBridge);
    ASSERT_TRUE(wide);
    ASSERT_EQ(wide->effect()->numOutputs, fx::kToneWideOutputs);
    wide->layOutBuffers(64);
    fill(wide->outputs, 5.0f);
    wide->queueMidi(0, 0x90, 60, 128 - 1);
    wide->process(64);
    EXPECT_NE(wide->outputs[0][0], 5.0f);
    EXPECT_EQ(wide->outputs[31][0], wide->outputs[7][0]); // same channel gain (c % 8)
    EXPECT_EQ(wide->outputs[32][0], 5.0f);
    EXPECT_EQ(wide->outputs[39][63], 5.0f);
}

// A block longer than the region holds: each note sounds where the DAW put it, whichever piece
// it falls in, and MIDI output comes back at its place in the DAW's block.
TEST_F(Vst2WrapperAudio, ALongBlockGoesInPiecesWithItsEventsInPlace) {
    auto p = openBridge(kToneBridge);
    ASSERT_TRUE(p);
    p->layOutBuffers(10000);
    p->queueMidi(9000, 0x90, 64, 64);
    p->process(10000);
    EXPECT_EQ(p->outputs[0][8191], 0.0f);
    EXPECT_EQ(p->outputs[0][8999], 0.0f);
    EXPECT_EQ(p->outputs[0][9000], fx::toneVoiceSample(64, 64, 1.0f, 0));
    EXPECT_EQ(p->outputs[0][9999], fx::toneVoiceSample(64, 64, 1.0f, 999));
    // The echoed note comes back at its place in the DAW's block; time was asked once.
    ASSERT_EQ(p->midiOutput().size(), 1u);
    EXPECT_EQ(p->midiOutput()[0].events.at(0).deltaFrames, 9000);
    EXPECT_EQ(p->callsOf(audioMasterGetTime).size(), 1u);
}

TEST_F(Vst2WrapperAudio, TheTransportOfTheDawReachesThePlugin) {
    auto p = openBridge(kGainBridge);
    ASSERT_TRUE(p);
    VstTimeInfo& t = p->timeInfo;
    t.samplePos = 96000.75;
    t.sampleRate = 48000;
    t.nanoSeconds = 1.5e9;
    t.ppqPos = 4.0;
    t.tempo = 133;
    t.barStartPos = 4.0;
    t.cycleStartPos = 2;
    t.cycleEndPos = 10;
    t.timeSigNumerator = 7;
    t.timeSigDenominator = 8;
    t.samplesToNextClock = 12;
    t.smpteOffset = 99;
    t.flags = kVstTransportPlaying | kVstTransportCycleActive | kVstNanosValid | kVstPpqPosValid |
              kVstTempoValid | kVstBarsValid | kVstCyclePosValid | kVstTimeSigValid |
              kVstClockValid;
    p->effect()->setParameter(p->effect(), fx::kGainParamAction,
                              fx::actionValue(fx::kActionLogTimeInfo));
    p->layOutBuffers(32);
    p->process(32);
    const auto asked = p->callsOf(audioMasterGetTime);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].value, kVstNanosValid | kVstPpqPosValid | kVstTempoValid | kVstBarsValid |
                                  kVstCyclePosValid | kVstTimeSigValid | kVstClockValid);
    const auto times = log.find('H', "audioMasterGetTime");
    ASSERT_EQ(times.size(), 1u);
    const std::string& x = times[0].extra;
    for (const char* field :
         {"samplePos=96000 ", "ppqPos=4 ", "tempo=133 ", "barStartPos=4 ", "cycleStartPos=2 ",
          "cycleEndPos=10 ", "timeSigNumerator=7 ", "timeSigDenominator=8 ",
          "samplesToNextClock=12", "nanoSeconds=1500000000 "}) {
        EXPECT_NE(x.find(field), std::string::npos) << field << " in " << x;
    }

    // A tempo and positions that are no numbers reach the plug-in as 0.
    t.tempo = std::nan("");
    t.ppqPos = std::numeric_limits<double>::infinity();
    t.cycleEndPos = std::nan("");
    p->effect()->setParameter(p->effect(), fx::kGainParamAction,
                              fx::actionValue(fx::kActionLogTimeInfo));
    p->process(32);
    ASSERT_EQ(log.find('H', "audioMasterGetTime").size(), 2u);
    const std::string guarded = log.find('H', "audioMasterGetTime")[1].extra;
    for (const char* field : {"tempo=0 ", "ppqPos=0 ", "cycleEndPos=0 ", "cycleStartPos=2 "}) {
        EXPECT_NE(guarded.find(field), std::string::npos) << field << " in " << guarded;
    }

    // A DAW that gives no time information: the block goes without it.
    p->supplyTime = false;
    p->effect()->setParameter(p->effect(), fx::kGainParamAction,
                              fx::actionValue(fx::kActionLogTimeInfo));
    p->process(32);
    ASSERT_EQ(log.find('H', "audioMasterGetTime").size(), 3u);
    const std::string none = log.find('H', "audioMasterGetTime")[2].extra;
    EXPECT_NE(none.find("tempo=0 "), std::string::npos) << none;
    EXPECT_NE(none.find("flags=0"), std::string::npos) << none;
}

TEST_F(Vst2WrapperAudio, MidiGoesInWithTheNextBlockAndComesOutThroughTheHostCallback) {
    auto p = openBridge(kToneBridge);
    ASSERT_TRUE(p);
    p->layOutBuffers(128);
    p->process(128);
    EXPECT_EQ(p->outputs[0][10], 0.0f);
    p->queueMidi(10, 0x90, 64, 64);
    p->process(128);
    EXPECT_EQ(p->outputs[0][9], 0.0f);
    EXPECT_EQ(p->outputs[0][10], fx::toneVoiceSample(64, 64, 1.0f, 0));
    ASSERT_EQ(p->midiOutput().size(), 1u);
    const VstMidiEvent echoed = p->midiOutput()[0].events.at(0);
    EXPECT_EQ(echoed.type, kVstMidiType);
    EXPECT_EQ(echoed.byteSize, VstInt32(sizeof(VstMidiEvent)));
    EXPECT_EQ(echoed.deltaFrames, 10);
    EXPECT_EQ(uint8_t(echoed.midiData[0]), 0x90);
    EXPECT_EQ(echoed.midiData[1], 64);
    EXPECT_EQ(p->midiOutput()[0].thread, std::this_thread::get_id()); // the block's thread

    // 2,000 events from several calls before one block: the first 1,024 go with it.
    p->clearCalls();
    for (int call = 0; call < 4; ++call) {
        for (int i = 0; i < 500; ++i) {
            p->queueMidi(0, 0xB0, 20, uint8_t(i % 128));
        }
        p->sendQueuedMidi();
    }
    p->process(128);
    EXPECT_EQ(p->midiOutputEventCount(), size_t(kMaxEvents));
    // A burst from the plug-in larger than a block's events: 1,024 reach the DAW.
    p->clearCalls();
    p->queueMidi(0, 0xB0, fx::kToneBurstController, 1);
    p->process(128);
    EXPECT_EQ(p->midiOutputEventCount(), size_t(kMaxEvents));
}

TEST_F(Vst2WrapperAudio,
       AmsynthThroughTheWrapperSoundsAfterANoteOnAndItsChunkMovesToASecondInstance) {
    if (!std::filesystem::exists(fixturePath(kAmsynthBridge))) {
        GTEST_SKIP() << "amsynth is not installed (Debian package amsynth)";
    }
    TempDir dir;
    ScopedEnv home("HOME", dir.path()); // amsynth keeps its files there
    makeDirs(dir.file(".local/share"));
    ScopedEnv leaks("LSAN_OPTIONS", vst2host::leakOptionsWithSuppressions(dir.path()));
    auto a = openBridge(kAmsynthBridge);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->effect()->numOutputs, 2);
    EXPECT_EQ(a->dispatch(effGetPlugCategory), kPlugCategSynth);
    a->layOutBuffers(512);
    a->process(512);
    float peak = 0;
    a->queueMidi(0, 0x90, 60, 110);
    for (int b = 0; b < 20; ++b) {
        a->process(512);
        for (auto& c : a->outputs) {
            for (float v : c) {
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, std::fabs(v));
            }
        }
    }
    EXPECT_GT(peak, 1e-3f);

    // A changed parameter survives a chunk save and a reload into another instance. amsynth
    // rewrites an empty preset name once, so from a restored instance on the chunk
    // round-trips byte for byte.
    AEffect* e = a->effect();
    const VstInt32 param = e->numParams / 2;
    e->setParameter(e, param, e->getParameter(e, param) > 0.5f ? 0.125f : 0.875f);
    const std::vector<uint8_t> chunk = a->getChunk();
    ASSERT_FALSE(chunk.empty());
    auto b = openBridge(kAmsynthBridge);
    ASSERT_TRUE(b);
    const std::vector<uint8_t> fresh = b->getChunk();
    EXPECT_NE(fresh, chunk);
    b->setChunk(chunk);
    const std::vector<uint8_t> restored = b->getChunk();
    auto c = openBridge(kAmsynthBridge);
    ASSERT_TRUE(c);
    EXPECT_NE(restored, fresh);
    c->setChunk(restored);
    EXPECT_EQ(c->getChunk(), restored);
}

TEST_F(Vst2WrapperAudio, ADistrhoEffectProcessesAudioThroughTheWrapper) {
    if (!std::filesystem::exists(fixturePath(kThreeBandEqBridge))) {
        GTEST_SKIP() << "3 Band EQ is not installed (Debian package dpf-plugins-vst)";
    }
    auto p = openBridge(kThreeBandEqBridge);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->effect()->numInputs, 2);
    p->layOutBuffers(512);
    double energy = 0;
    for (int b = 0; b < 8; ++b) {
        for (auto& c : p->inputs) {
            for (size_t i = 0; i < c.size(); ++i) {
                c[i] = 0.5f * std::sin(float(b * 512 + int(i)) * 0.05f);
            }
        }
        p->process(512);
        for (auto& c : p->outputs) {
            for (float v : c) {
                ASSERT_TRUE(std::isfinite(v));
                energy += double(v) * v;
            }
        }
    }
    EXPECT_GT(energy, 1.0);
}

} // namespace
} // namespace kelvarine::test
