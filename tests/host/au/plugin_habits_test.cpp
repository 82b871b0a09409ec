// Habits of real units that the host must serve as a DAW would: the unit is opened with the
// DAW's rate and slice size when the launch gives them, and a set answers the value the unit
// holds (an indexed parameter holds whole steps), as do a block's changes with its answer.
#include "tests/host/au/au_host_support.h"

namespace kelvarine::test::auhost {
namespace {

class AuHabits : public AuHostTest {
protected:
    bool launchWith(const std::string& bundle, const HostStartSetup& setup) {
        return launchHost("au", fixturePath(bundle), "", "Fixture", setup);
    }
};

TEST_F(AuHabits, TheUnitIsOpenedWithTheRateAndSliceOfTheLaunch) {
    struct Case {
        const char* name;
        const char* bundle;
        HostStartSetup setup;
        double rate; // every element's stream format as the unit describes it before set-up
        uint32_t maxFrames;
        size_t inputs;
        size_t outputs;
    };
    const Case cases[] = {
        {"effect at the DAW's numbers", fx::kEffectBundle, {48000, 256}, 48000, 256, 1, 1},
        {"instrument, both outputs", fx::kSynthBundle, {96000, 1024}, 96000, 1024, 0, 2},
        {"none given: the unit's own", fx::kEffectBundle, {}, 44100, fx::kDefaultMaxFrames, 1, 1},
        {"a rate alone", fx::kEffectBundle, {88200, 0}, 88200, fx::kDefaultMaxFrames, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(launchWith(c.bundle, c.setup));
        ASSERT_EQ(init.inputs.size(), c.inputs);
        ASSERT_EQ(init.outputs.size(), c.outputs);
        for (const AuElementFormat& f : init.inputs) {
            EXPECT_EQ(f.sampleRate, c.rate);
            EXPECT_EQ(f.channels, 2u); // the channels stay the unit's
        }
        for (const AuElementFormat& f : init.outputs) {
            EXPECT_EQ(f.sampleRate, c.rate);
            EXPECT_EQ(f.channels, 2u);
        }
        EXPECT_EQ(init.maxFramesPerSlice, c.maxFrames);
        host.stop();
    }
}

TEST_F(AuHabits, ASetAnswersTheValueTheUnitHolds) {
    ASSERT_TRUE(launchEffect());
    struct Case {
        uint32_t id;
        double value;
        int32_t status;
        double held;
    };
    const Case cases[] = {
        {fx::kParamMode, 1.4, 0, 1.0},   // snapped to its step
        {fx::kParamMode, 1.6, 0, 2.0},   //
        {fx::kParamGain, 0.37, 0, 0.37}, // held as set (as f32)
        {fx::kParamGain, 5.0, 0, 2.0},   // clamped by the unit
        {fx::kParamMix, -3.0, 0, 0.0},   //
        {99, 0.5, kInvalidParameter, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.value);
        const auto answer = host.send(SetParamRequest{{c.id, c.value}});
        EXPECT_EQ(answer.status, c.status);
        EXPECT_TRUE(answer.complete);
        EXPECT_EQ(answer.reply.value, double(float(c.held)));
        if (c.status == 0) {
            EXPECT_EQ(param(c.id), double(float(c.held)));
        }
    }
}

TEST_F(AuHabits, ABlocksChangesComeBackAsTheValuesTheUnitHolds) {
    ASSERT_TRUE(launchEffect());
    ASSERT_TRUE(initialize().ok());
    AudioBlock block = stereoBlock(64);
    block.paramChanges = {
        {fx::kParamMode, 0, 0.4}, {fx::kParamGain, 3, 0.5}, {fx::kParamMode, 10, 1.7}};
    BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    // Each change, in its order, with the value the unit holds after the block.
    ASSERT_EQ(r.paramChanges.size(), 3u);
    EXPECT_EQ(r.paramChanges[0].paramId, fx::kParamMode);
    EXPECT_EQ(r.paramChanges[0].value, 2.0);
    EXPECT_EQ(r.paramChanges[1].paramId, fx::kParamGain);
    EXPECT_EQ(r.paramChanges[1].value, 0.5);
    EXPECT_EQ(r.paramChanges[2].paramId, fx::kParamMode);
    EXPECT_EQ(r.paramChanges[2].value, 2.0);
    // A block without changes brings none back, and so does one before the set-up.
    block.paramChanges.clear();
    r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    EXPECT_TRUE(r.paramChanges.empty());
    ASSERT_TRUE(uninitialize().ok());
    block.paramChanges = {{fx::kParamMode, 0, 1.0}};
    r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    EXPECT_TRUE(r.paramChanges.empty());
}

} // namespace
} // namespace kelvarine::test::auhost
