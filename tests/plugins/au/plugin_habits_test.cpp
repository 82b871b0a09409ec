// The Audio Unit wrapper with a unit's habits (the fixture gain through the real host): the DAW
// reads back the value the unit holds after a set (its indexed Mode holds whole steps), on the
// main thread at once and with the next block while initialised; and a host started after the
// DAW's set-up (Restart Plugin) opens the unit at the DAW's rate and slice size.
#include "core/messages.h"
#include "plugins/common/dock_view_controller.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"
#include "tests/plugins/au/wrapper_support.h"

#include <signal.h>
#include <thread>

namespace kelvarine::test {
namespace {

AudioUnitParameterValue paramOf(daw::AuDawUnit& u, AudioUnitParameterID id) {
    AudioUnitParameterValue value = -1;
    EXPECT_EQ(AudioUnitGetParameter(u.unit(), id, kAudioUnitScope_Global, 0, &value), noErr);
    return value;
}

OSStatus setParam(daw::AuDawUnit& u, AudioUnitParameterID id, AudioUnitParameterValue value) {
    return AudioUnitSetParameter(u.unit(), id, kAudioUnitScope_Global, 0, value, 0);
}

TEST(AuWrapperHabits, TheDawReadsBackTheValueTheUnitHolds) {
    auto u = openGain();
    ASSERT_TRUE(u);
    // Before the initialisation a set goes to the host at once: its answer is the held value.
    ASSERT_EQ(setParam(*u, fx::kParamMode, 1.4f), noErr);
    EXPECT_EQ(paramOf(*u, fx::kParamMode), 1.0f);
    ASSERT_EQ(setParam(*u, fx::kParamGain, 0.37f), noErr);
    EXPECT_EQ(paramOf(*u, fx::kParamGain), 0.37f);
    EXPECT_EQ(fixtureValue(*u, "Mode"), 1.0);

    // While initialised, a change goes with the next block and comes back with it, from the
    // main thread as from any other.
    ASSERT_EQ(u->setUp(48000, 512, 2, 2), noErr);
    ASSERT_EQ(u->initialize(), noErr);
    u->layOutBuffers(64, 2, 2);
    for (auto& c : u->inputs) {
        std::fill(c.begin(), c.end(), 0.5f);
    }
    ASSERT_EQ(setParam(*u, fx::kParamGain, 1.0f), noErr);
    ASSERT_EQ(setParam(*u, fx::kParamMode, 1.7f), noErr);
    EXPECT_EQ(paramOf(*u, fx::kParamMode), 1.7f); // not yet through a block
    ASSERT_EQ(u->render(64, 0), noErr);
    EXPECT_EQ(paramOf(*u, fx::kParamMode), 2.0f);
    EXPECT_EQ(u->outputs[0][10], 0.5f * fx::kModeFactor[2]); // it sounds as held
    std::thread([&] { EXPECT_EQ(setParam(*u, fx::kParamMode, 0.4f), noErr); }).join();
    ASSERT_EQ(u->render(64, 64), noErr);
    EXPECT_EQ(paramOf(*u, fx::kParamMode), 0.0f);
    EXPECT_EQ(u->outputs[0][10], 0.5f * fx::kModeFactor[0]);

    // Two changes of one parameter in one block: the cache takes what the unit holds after
    // the last; a value the DAW sets after the block left stays until its own block.
    ASSERT_EQ(setParam(*u, fx::kParamMode, 0.6f), noErr);
    ASSERT_EQ(setParam(*u, fx::kParamMode, 1.2f), noErr);
    ASSERT_EQ(u->render(64, 128), noErr);
    EXPECT_EQ(paramOf(*u, fx::kParamMode), 1.0f);
    ASSERT_EQ(setParam(*u, fx::kParamMode, 1.9f), noErr);
    EXPECT_EQ(paramOf(*u, fx::kParamMode), 1.9f);
    ASSERT_EQ(u->render(64, 192), noErr);
    EXPECT_EQ(paramOf(*u, fx::kParamMode), 2.0f);
    EXPECT_EQ(fixtureValue(*u, "Mode"), 2.0);
}

TEST(AuWrapperHabits, AHostStartedAfterTheSetUpOpensTheUnitAtTheDawsRateAndSlice) {
    daw::DawDesktop desktop;
    daw::DawWindow window;
    auto u = openGain();
    ASSERT_TRUE(u);
    // Open comes before any set-up: the unit keeps its own formats, as the DAW first sees them.
    ASSERT_EQ(hostChildren().size(), 1u);
    EXPECT_EQ(commandLineOf(hostChildren()[0]).size(), 9u);

    ASSERT_EQ(u->setUp(96000, 256, 2, 2), noErr);
    ASSERT_EQ(u->initialize(), noErr);
    ASSERT_TRUE(u->openEditor(window));
    const auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    ::kill(hosts[0], SIGKILL);
    const auto restartShown = [&] {
        auto* button = window.findButton(kDockRestartButtonTitle);
        return button != nullptr && !button->isHiddenOrHasHiddenAncestor();
    };
    ASSERT_TRUE(drainUntil(restartShown));
    ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
    const auto newHosts = hostChildren();
    ASSERT_EQ(newHosts.size(), 1u);
    ASSERT_NE(newHosts[0], hosts[0]);
    const auto args = commandLineOf(newHosts[0]);
    ASSERT_EQ(args.size(), 11u);
    EXPECT_EQ(args[9], "96000");
    EXPECT_EQ(args[10], "256");
    // The DAW's formats stand, and the unit renders at them.
    AudioStreamBasicDescription f{};
    ASSERT_EQ(u->get(kAudioUnitProperty_StreamFormat, f, kAudioUnitScope_Output), noErr);
    EXPECT_EQ(f.mSampleRate, 96000.0);
    u->layOutBuffers(64, 2, 2);
    for (auto& c : u->inputs) {
        std::fill(c.begin(), c.end(), 0.5f);
    }
    ASSERT_EQ(u->render(64, 0), noErr);
    EXPECT_EQ(u->outputs[0][5], 0.5f);
    u->closeEditor();
}

} // namespace
} // namespace kelvarine::test
