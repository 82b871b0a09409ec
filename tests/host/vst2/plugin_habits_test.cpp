// Habits of real plug-ins that the host must serve as a DAW would (KLQuirkVst2): the sample
// rate and block size asked at creation are the DAW's from the command line, a set answers the
// value the plug-in holds (and a block's changes come back with its answer), and the C
// library's random generator is as a fresh process has it.
#include "tests/host/vst2/hosting_support.h"

#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

namespace {

using namespace kelvarine;
using namespace kelvarine::test;
using namespace kelvarine::test::vst2host;
using namespace kelvarine::fixtures::vst2;

class Vst2Habits : public Vst2HostTest {
protected:
    bool launchQuirk(const HostStartSetup& setup = {}) {
        return launchHost("vst2", fixturePath(kQuirkBundle), "", "Quirk", setup);
    }
    // The answers the plug-in got to audioMasterGetSampleRate and GetBlockSize at creation.
    std::pair<int64_t, int64_t> askedAtCreation() const {
        const auto rates = logOf('H', audioMasterGetSampleRate);
        const auto blocks = logOf('H', audioMasterGetBlockSize);
        EXPECT_FALSE(rates.empty());
        EXPECT_FALSE(blocks.empty());
        return {rates.empty() ? -1 : rates.front().result,
                blocks.empty() ? -1 : blocks.front().result};
    }
};

TEST_F(Vst2Habits, ThePlugInIsCreatedWithTheRateAndBlockOfTheLaunch) {
    struct Case {
        const char* name;
        HostStartSetup setup;
        double rate; // what the plug-in hears
        int32_t block;
    };
    const Case cases[] = {
        {"the DAW's numbers", {48000, 256}, 48000, 256},
        {"a high rate and the largest block", {192000, 8192}, 192000, 8192},
        {"none given: the defaults", {}, 44100, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(logPath(), std::ios::trunc); // this case's log only
        ASSERT_TRUE(launchQuirk(c.setup));
        EXPECT_EQ(askedAtCreation(), std::make_pair(int64_t(c.rate), int64_t(c.block)));
        ASSERT_EQ(init.params.size(), std::size_t(kQuirkNumParams));
        EXPECT_EQ(init.params[kQuirkParamRate].value, double(float(c.rate) / kQuirkRateScale));
        EXPECT_EQ(init.params[kQuirkParamBlock].value, double(float(c.block) / kQuirkBlockScale));
        // Until the set-up the host answers the same numbers.
        startProcessing(c.rate, c.block);
        AudioBlock block; // silent inputs: the first channel is the level alone
        block.numSamples = 64;
        block.sampleRate = c.rate;
        block.outputSlots = 2;
        const BlockResult r = host.runBlock(block);
        ASSERT_TRUE(r.done());
        EXPECT_EQ(r.outputs[0][0], double(float(c.rate) * kQuirkRateLevel));
        EXPECT_EQ(exitCodeOf(host.shutdown()), 0);
    }
}

TEST_F(Vst2Habits, ASetAnswersTheValueThePlugInHolds) {
    ASSERT_TRUE(launchQuirk({48000, 512}));
    const auto set = [&](int32_t index, double value) {
        const auto answer = host.send(Vst2SetParamRequest{index, value});
        EXPECT_TRUE(answer.ok());
        EXPECT_TRUE(answer.complete);
        return answer.reply.value;
    };
    EXPECT_EQ(set(kQuirkParamStep, 0.37), 0.25);
    EXPECT_EQ(set(kQuirkParamStep, 0.99), 0.75);
    EXPECT_EQ(set(kQuirkParamStep, 1.0), 1.0);
    EXPECT_EQ(set(kQuirkParamRate, 0.9), double(48000.0f / kQuirkRateScale)); // read-only
    EXPECT_EQ(set(kQuirkNumParams, 0.5), 0.0);                                // no such index
    EXPECT_EQ(set(-1, 0.5), 0.0);
}

TEST_F(Vst2Habits, ABlocksChangesComeBackAsTheValuesThePlugInHolds) {
    ASSERT_TRUE(launchQuirk({48000, 512}));
    startProcessing(48000, 512);
    AudioBlock block = rampBlock(32, 2);
    block.outputSlots = 2;
    block.paramChanges = {
        {kQuirkParamStep, 0, 0.6}, {kQuirkParamRate, 0, 0.1}, {kQuirkNumParams, 0, 0.5}};
    BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    ASSERT_EQ(r.paramChanges.size(), 2u); // the index beyond the plug-in's is not applied
    EXPECT_EQ(r.paramChanges[0].paramId, uint32_t(kQuirkParamStep));
    EXPECT_EQ(r.paramChanges[0].value, 0.5);
    EXPECT_EQ(r.paramChanges[1].paramId, uint32_t(kQuirkParamRate));
    EXPECT_EQ(r.paramChanges[1].value, double(48000.0f / kQuirkRateScale));
    // A block without changes brings none back.
    block.paramChanges.clear();
    r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    EXPECT_TRUE(r.paramChanges.empty());
}

// A plug-in drawing from rand() renders what it renders in a fresh process, on every run.
TEST_F(Vst2Habits, ThePlugInDrawsFromTheRandomGeneratorOfAFreshProcess) {
    constexpr int kFrames = 256;
    std::srand(1); // the generator of a fresh process
    std::vector<double> fresh;
    for (int i = 0; i < 3 * kFrames; ++i) {
        fresh.push_back(double(quirkNoise(std::rand())));
    }
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(launchQuirk({48000, kFrames}));
        startProcessing(48000, kFrames);
        std::vector<double> drawn;
        for (int b = 0; b < 3; ++b) {
            AudioBlock block = rampBlock(kFrames, 2);
            block.outputSlots = 2;
            const BlockResult r = host.runBlock(block);
            ASSERT_TRUE(r.done());
            drawn.insert(drawn.end(), r.outputs[1].begin(), r.outputs[1].end());
        }
        EXPECT_EQ(drawn, fresh);
        EXPECT_EQ(exitCodeOf(host.shutdown()), 0);
    }
}

} // namespace
