// The VST 2 wrapper with a plug-in's habits (KLQuirkVst2 through the real host): the plug-in
// is created with the rate and block size the DAW answers (or set) before the host starts, and
// the DAW reads back the value the plug-in holds after a set, on the main thread at once and
// from any other thread with the next block, also when the two race.
#include "tests/plugins/vst2/wrapper_support.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace kelvarine::test {
namespace {

class Vst2WrapperHabits : public ::testing::Test {
protected:
    FixtureLog log;
};

float rateValue(double rate) {
    return float(rate) / fx::kQuirkRateScale;
}

TEST_F(Vst2WrapperHabits, ThePlugInIsCreatedWithTheDawsRateAndBlock) {
    struct Case {
        const char* name;
        double answered; // what the DAW answers to audioMasterGetSampleRate
        VstInt32 answeredBlock;
        bool setFirst; // the DAW sets rate and block before the host starts
        double heard;  // the rate the plug-in is created with
        VstInt32 heardBlock;
    };
    const Case cases[] = {
        {"asked", 48000, 256, false, 48000, 256},
        {"set before the start", 44100, 512, true, 96000, 128},
        {"an answer out of range", 0, -5, false, 44100, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = loadVst2(fixturePath(kQuirkBridge));
        ASSERT_TRUE(p);
        p->sampleRate = c.answered;
        p->blockSize = c.answeredBlock;
        AEffect* e = p->effect();
        if (c.setFirst) {
            p->dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f);
            p->dispatch(effSetBlockSize, 0, 128);
        }
        p->dispatch(effOpen); // starts the host
        EXPECT_EQ(e->getParameter(e, fx::kQuirkParamRate), rateValue(c.heard));
        EXPECT_EQ(e->getParameter(e, fx::kQuirkParamBlock),
                  float(c.heardBlock) / fx::kQuirkBlockScale);
        p->close();
    }
}

TEST_F(Vst2WrapperHabits, TheDawReadsBackTheValueThePlugInHolds) {
    auto p = loadVst2(fixturePath(kQuirkBridge));
    ASSERT_TRUE(p);
    p->open(48000, 64);
    AEffect* e = p->effect();
    // The main thread's set: at once.
    e->setParameter(e, fx::kQuirkParamStep, 0.37f);
    EXPECT_EQ(e->getParameter(e, fx::kQuirkParamStep), 0.25f);
    EXPECT_EQ(p->text(effGetParamDisplay, 64, fx::kQuirkParamStep), "0.250000");
    e->setParameter(e, fx::kQuirkParamRate, 0.9f); // read-only
    EXPECT_EQ(e->getParameter(e, fx::kQuirkParamRate), rateValue(48000));

    // While blocks run, another thread's set goes with the next block and comes back with it.
    p->layOutBuffers(64);
    p->process(64);
    std::thread([e] { e->setParameter(e, fx::kQuirkParamStep, 0.8f); }).join();
    EXPECT_EQ(e->getParameter(e, fx::kQuirkParamStep), 0.8f); // not yet through a block
    p->process(64);
    EXPECT_EQ(e->getParameter(e, fx::kQuirkParamStep), 0.75f);
    // Its sound is the held value's: unity gain plus the creation rate's level.
    std::fill(p->inputs[0].begin(), p->inputs[0].end(), 0.5f);
    p->process(64);
    EXPECT_EQ(p->outputs[0][10], 0.5f * 1.5f + 48000.0f * fx::kQuirkRateLevel);
    p->close();
}

// A value the DAW sets on its main thread while its automation sets another on the audio
// thread: the plug-in may take the two in either order, and once both have gone through, the
// DAW reads back the value that plays, round after round.
TEST_F(Vst2WrapperHabits, AMainThreadSetRacingAutomationReadsBackWhatPlays) {
    auto p = loadVst2(fixturePath(kGainBridge));
    ASSERT_TRUE(p);
    p->open(48000, 64);
    p->layOutBuffers(64);
    AEffect* e = p->effect();
    for (auto& c : p->inputs) {
        std::fill(c.begin(), c.end(), 0.5f); // played at twice the gain: the gain itself
    }
    p->process(64);
    constexpr int kRounds = 400;
    int stale = 0;
    for (int round = 0; round < kRounds; ++round) {
        const float set = 0.25f + 0.001f * float(round % 200);
        const float automated = 0.75f - 0.001f * float(round % 200);
        std::atomic<bool> go{false};
        std::thread audio([&] {
            while (!go.load()) {
            }
            // Now ahead of the main thread's set, now behind it.
            for (int spin = 0; spin < (round % 16) * 200; ++spin) {
                std::atomic_signal_fence(std::memory_order_seq_cst);
            }
            e->setParameter(e, fx::kGainParamGain, automated);
            p->process(64);
        });
        go = true;
        e->setParameter(e, fx::kGainParamGain, set);
        audio.join();
        // Both went through: a block takes what is still owed, the next one plays.
        p->process(64);
        p->process(64);
        const float plays = p->outputs[1][63];
        const float readBack = e->getParameter(e, fx::kGainParamGain);
        stale += plays != readBack;
    }
    EXPECT_EQ(stale, 0) << "of " << kRounds << " rounds";
    p->close();
}

} // namespace
} // namespace kelvarine::test
