// The stand-in DAW's VST 3 side against the gain fixture itself: loading by path, the
// separate controller connected both ways (directly and through proxies), blocks on the DAW's
// audio thread, state carried to a second instance, and the editor in the DAW's window.
#include <gtest/gtest.h>

#include "tests/daw/daw_audio_thread.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"
#include "tests/daw/vst3_daw_plugin.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/support/test_support.h"

namespace kelvarine::daw {
namespace {

using namespace Steinberg;
namespace fx = kelvarine::fixtures::vst3;

std::shared_ptr<vst3::Module> loadGainFx() {
    std::string error;
    auto module = loadVst3Bundle(test::fixturePath(fx::kGainFxBundle), error);
    EXPECT_TRUE(module) << error;
    return module;
}

// One block of ones through main in; the first output sample.
float processOnes(Vst3DawInstance& plugin, DawAudioThread& audio) {
    plugin.inputs.fill(1.0);
    tresult result = kResultFalse;
    EXPECT_TRUE(audio.run([&] { result = plugin.process(64); }));
    EXPECT_EQ(result, kResultOk);
    return plugin.outputs.channel32(0, 0)[0];
}

TEST(Vst3Daw, DrivesASeparateControllerThroughBothKindsOfConnection) {
    auto module = loadGainFx();
    ASSERT_TRUE(module);
    for (bool proxies : {false, true}) {
        std::string error;
        auto plugin = Vst3DawInstance::create(module, fx::kGainFxCid, error);
        ASSERT_TRUE(plugin) << error;
        ASSERT_EQ(plugin->initialize(proxies), kResultOk);
        EXPECT_TRUE(plugin->separateController());
        EXPECT_EQ(plugin->controllerInitResult(), kResultOk);
        // The component's hello message reached the controller through the connection.
        EXPECT_EQ(plugin->controller()->getParamNormalized(fx::kParamPeerHello), 1.0)
            << "proxies " << proxies;
    }
}

TEST(Vst3Daw, ProcessesOnItsAudioThreadAndCarriesStateToASecondInstance) {
    auto module = loadGainFx();
    ASSERT_TRUE(module);
    std::string error;
    auto first = Vst3DawInstance::create(module, fx::kGainFxCid, error);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->initialize(), kResultOk);
    ASSERT_EQ(first->setup(48000, 64), kResultOk);
    ASSERT_EQ(first->setActive(true), kResultOk);
    ASSERT_EQ(first->setProcessing(true), kResultOk);
    DawAudioThread audio;
    EXPECT_FLOAT_EQ(processOnes(*first, audio), fx::kDefaultGain);

    const auto state = fx::makeGainFxState(0.25, fx::kModeInvert, false, 64, {1, 2, 3});
    ASSERT_EQ(first->setComponentState(state), kResultOk);
    EXPECT_FLOAT_EQ(processOnes(*first, audio), -0.25f);
    const auto saved = first->componentState();
    EXPECT_EQ(saved, state);
    const auto savedController = first->controllerState();

    auto second = Vst3DawInstance::create(module, fx::kGainFxCid, error);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->initialize(), kResultOk);
    second->restoreProject(saved, savedController);
    ASSERT_EQ(second->setup(48000, 64), kResultOk);
    ASSERT_EQ(second->setActive(true), kResultOk);
    EXPECT_FLOAT_EQ(processOnes(*second, audio), -0.25f);
    EXPECT_EQ(second->componentState(), state);
}

TEST(Vst3Daw, OpensTheEditorInAParentViewThatFollowsItsResizes) {
    auto module = loadGainFx();
    ASSERT_TRUE(module);
    std::string error;
    auto plugin = Vst3DawInstance::create(module, fx::kGainFxCid, error);
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->initialize(), kResultOk);
    DawDesktop desktop;
    DawWindow window;
    ASSERT_EQ(plugin->openEditor(window), kResultOk);
    ASSERT_NE(plugin->view(), nullptr);
    // The editor asks its frame for the large size.
    plugin->controller()->setParamNormalized(fx::kParamEditorSize,
                                             fx::stepValue(2, fx::kEditorSizeSteps));
    ASSERT_FALSE(plugin->plugFrame().resizes().empty());
    EXPECT_EQ(plugin->plugFrame().resizes().back().width, fx::kEditorSizes[2].width);
    EXPECT_EQ(window.editorArea()->frame().size.width, fx::kEditorSizes[2].width);
    EXPECT_EQ(window.editorArea()->frame().size.height, fx::kEditorSizes[2].height);
    plugin->closeEditor();
    EXPECT_EQ(plugin->view(), nullptr);
}

} // namespace
} // namespace kelvarine::daw
