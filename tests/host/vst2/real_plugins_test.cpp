// Real Linux VST 2 plug-ins that Debian ships, hosted by KelvarineHost in "vst2" mode: amsynth
// (instrument with chunks, exports VSTPluginMain) sounds after a note-on and carries its state
// from one host to another; DISTRHO effects (export only `main`) process audio.
#include "tests/host/vst2/hosting_support.h"

#include <cmath>
#include <filesystem>

namespace {

using namespace kelvarine;
using namespace kelvarine::test;
using namespace kelvarine::test::vst2host;
namespace fs = std::filesystem;

const char* const kAmsynth = "/usr/lib/vst/amsynth_vst.so";

class Vst2Real : public Vst2HostTest {
protected:
    // The peak of every output sample, failing on a sample that is not finite.
    static double peakOf(const BlockResult& r, int channels) {
        double peak = 0;
        for (int c = 0; c < channels; ++c) {
            for (double v : r.outputs[std::size_t(c)]) {
                EXPECT_TRUE(std::isfinite(v));
                peak = std::max(peak, std::fabs(v));
            }
        }
        return peak;
    }
};

class Vst2Amsynth : public Vst2Real {
protected:
    void SetUp() override {
        if (!fs::exists(kAmsynth)) {
            GTEST_SKIP() << kAmsynth << " is not installed (Debian package amsynth)";
        }
        Vst2Real::SetUp();
    }
};

TEST_F(Vst2Amsynth, SoundsAfterANoteOn) {
    ASSERT_TRUE(launch(kAmsynth, "", "amsynth"));
    EXPECT_EQ(init.numInputs, 0);
    EXPECT_EQ(init.numOutputs, 2);
    EXPECT_EQ(init.category, kPlugCategSynth);
    EXPECT_EQ(init.params.size(), std::size_t(init.numParams));
    startProcessing(44100, 512);

    AudioBlock block;
    block.numSamples = 512;
    block.sampleRate = 44100;
    block.outputSlots = 2;
    BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    EXPECT_LT(peakOf(r, 2), 1e-6);

    block.events = {rawMidi(16, 0x90, 60, 110)};
    double peak = 0;
    for (int b = 0; b < 20; ++b) {
        r = host.runBlock(block);
        ASSERT_TRUE(r.done());
        peak = std::max(peak, peakOf(r, 2));
        block.events.clear();
    }
    EXPECT_GT(peak, 1e-3);
    block.events = {rawMidi(0, 0x80, 60, 0)};
    EXPECT_TRUE(host.runBlock(block).done());
    EXPECT_EQ(exitCodeOf(host.shutdown()), 0);
}

std::vector<uint8_t> chunkOf(HostHarness& h) {
    const HostReply reply = h.request(REQ_GET_STATE, {0});
    PayloadReader rd(reply.payload);
    EXPECT_TRUE(reply.ok());
    EXPECT_EQ(rd.readU8(), 1);
    return rd.readBytes();
}

int64_t setChunk(HostHarness& h, const std::vector<uint8_t>& chunk) {
    PayloadWriter w;
    w.writeU8(0);
    w.writeU8(1);
    w.writeBytes(chunk);
    const HostReply reply = h.request(REQ_SET_STATE, w.take());
    EXPECT_TRUE(reply.ok());
    PayloadReader rd(reply.payload);
    return rd.readI64();
}

// amsynth reads its chunk as a C string past the size it is given: the host hands it a copy
// with a zero byte behind it. A changed parameter reaches the second host; from a restored
// instance on the chunk round-trips byte for byte (amsynth rewrites an empty preset name once).
TEST_F(Vst2Amsynth, StateCarriesToOtherHostsThroughItsChunk) {
    ASSERT_TRUE(launch(kAmsynth, "", "amsynth"));
    const int32_t params = init.numParams;
    const int32_t param = params / 2;
    const double value = init.params[std::size_t(param)].value > 0.5 ? 0.125 : 0.875;
    ASSERT_TRUE(host.setParam(uint32_t(param), value).ok());
    const std::vector<uint8_t> first = chunkOf(host);
    ASSERT_FALSE(first.empty());
    std::vector<double> values;
    for (int32_t i = 0; i < params; ++i) {
        values.push_back(host.getParam(uint32_t(i)).value_or(-1));
    }
    EXPECT_EQ(values[std::size_t(param)], double(float(value)));

    HostHarness second;
    HostHarnessOptions options;
    options.format = "vst2";
    options.targetPath = kAmsynth;
    options.pluginName = "amsynth";
    ASSERT_TRUE(second.launch(options));
    setChunk(second, first);
    for (int32_t i = 0; i < params; ++i) {
        EXPECT_EQ(second.getParam(uint32_t(i)).value_or(-2), values[std::size_t(i)]) << i;
    }
    const std::vector<uint8_t> restored = chunkOf(second);
    ASSERT_FALSE(restored.empty());

    HostHarness third;
    ASSERT_TRUE(third.launch(options));
    setChunk(third, restored);
    EXPECT_EQ(chunkOf(third), restored);
    for (HostHarness* h : {&third, &second, &host}) {
        EXPECT_EQ(exitCodeOf(h->shutdown()), 0);
    }
}

TEST_F(Vst2Real, DistrhoEffectsProcessAudio) {
    int hosted = 0;
    for (const char* name : {"MaFreeverb-vst.so", "3BandEQ-vst.so"}) {
        const std::string path = std::string("/usr/lib/vst/") + name;
        SCOPED_TRACE(path);
        if (!fs::exists(path)) {
            continue;
        }
        ++hosted;
        ASSERT_TRUE(launch(path, "", name));
        ASSERT_GT(init.numInputs, 0);
        ASSERT_GT(init.numOutputs, 0);
        EXPECT_EQ(init.flags & effFlagsIsSynth, 0);
        startProcessing(48000, 256);
        double peak = 0;
        int64_t frame = 0;
        for (int b = 0; b < 40; ++b) {
            AudioBlock block;
            block.numSamples = 256;
            block.sampleRate = 48000;
            block.outputFill = 12345.0; // must be overwritten
            block.outputSlots = init.numOutputs;
            for (int c = 0; c < init.numInputs; ++c) {
                std::vector<double> ch(256);
                for (int i = 0; i < 256; ++i) {
                    ch[std::size_t(i)] =
                        0.5 * std::sin(2.0 * M_PI * 440.0 * double(frame + i) / 48000.0);
                }
                block.inputs.push_back(std::move(ch));
            }
            frame += 256;
            const BlockResult r = host.runBlock(block);
            ASSERT_TRUE(r.done());
            const double blockPeak = peakOf(r, init.numOutputs);
            ASSERT_LT(blockPeak, 100.0);
            peak = std::max(peak, blockPeak);
        }
        EXPECT_GT(peak, 1e-3);
        EXPECT_EQ(exitCodeOf(host.shutdown()), 0);
    }
    if (hosted == 0) {
        GTEST_SKIP() << "no DISTRHO effects in /usr/lib/vst (Debian package dpf-plugins-vst)";
    }
}

} // namespace
