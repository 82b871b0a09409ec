// The Audio Unit wrapper's Cocoa view in the stand-in DAW's window: the container from the
// wrapper's own view factory with the dock view's placeholder inside, and the crash and
// "Restart Plugin" path: the host killed, the placeholder showing it, the new host given the
// formats, the initialisation and the class info, and the plug-in's state back.
#include "core/messages.h"
#include "platform/corefoundation/core_foundation.h"
#include "plugins/common/dock_view_controller.h"
#include "tests/daw/au_daw_unit.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"
#include "tests/fixtures/au/fixture_ids.h"
#include "tests/plugins/au/wrapper_support.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/process_watch.h"
#include "tests/support/test_support.h"

#include <chrono>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <vector>

namespace kelvarine::test {
namespace {

class AuWrapperEditor : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        AudioComponentDescription desc{fx::kEffectType, fx::kEffectSubtype, fx::kManufacturer, 0,
                                       0};
        unit = daw::AuDawUnit::open(fixturePath("KLAUGainBridge.component"), desc, error);
        ASSERT_TRUE(unit) << error;
    }
    bool restartShown() {
        auto* button = window.findButton(kDockRestartButtonTitle);
        return button != nullptr && !button->isHiddenOrHasHiddenAncestor();
    }
    daw::DawDesktop desktop;
    daw::DawWindow window;
    std::unique_ptr<daw::AuDawUnit> unit;
};

TEST_F(AuWrapperEditor, TheContainerHoldsThePlaceholderAndRestartBringsTheStateBack) {
    ASSERT_EQ(unit->setUp(48000, 512, 2, 2), noErr);
    ASSERT_EQ(unit->initialize(), noErr);
    ASSERT_EQ(
        AudioUnitSetParameter(unit->unit(), fx::kParamMix, kAudioUnitScope_Global, 0, 30.0f, 0),
        noErr);
    // The DAW saves its project: the class info is what a restart gives the next host.
    OSStatus st = -1;
    auto saved = unit->classInfo(&st);
    ASSERT_EQ(st, noErr);
    ASSERT_TRUE(unit->openEditor(window));
    ASSERT_NE(unit->editorView(), nullptr);
    EXPECT_NE(window.findLabel(kDockBridgedText), nullptr);
    EXPECT_NE(window.findLabel("Fixture Gain"), nullptr);
    EXPECT_FALSE(restartShown());

    const auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    ::kill(hosts[0], SIGKILL);
    ASSERT_TRUE(drainUntil([&] { return restartShown(); }));
    EXPECT_NE(window.findLabel("Rosetta AU host exited unexpectedly"), nullptr);
    ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
    EXPECT_FALSE(restartShown());
    EXPECT_NE(window.findLabel(kDockBridgedText), nullptr);
    const auto newHosts = hostChildren();
    ASSERT_EQ(newHosts.size(), 1u);
    EXPECT_NE(newHosts[0], hosts[0]);
    EXPECT_TRUE(drainUntil([] { return zombieChildren().empty(); }));
    // The new host has the mix the DAW's class info carried, and renders again.
    AudioUnitParameterValue mix = 0;
    auto after = unit->classInfo(&st);
    ASSERT_EQ(st, noErr);
    cf::CFRef<CFDataRef> x(CFPropertyListCreateData(nullptr, saved.get(),
                                                    kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    cf::CFRef<CFDataRef> y(CFPropertyListCreateData(nullptr, after.get(),
                                                    kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    ASSERT_TRUE(x && y);
    EXPECT_TRUE(CFEqual(x.get(), y.get()));
    ASSERT_EQ(AudioUnitGetParameter(unit->unit(), fx::kParamMix, kAudioUnitScope_Global, 0, &mix),
              noErr);
    unit->layOutBuffers(128, 2, 2);
    for (auto& c : unit->inputs) {
        std::fill(c.begin(), c.end(), 0.5f);
    }
    ASSERT_EQ(unit->render(128, 0), noErr);
    EXPECT_EQ(unit->lastFlags() & kAudioUnitRenderAction_OutputIsSilence, 0u);
    EXPECT_FLOAT_EQ(unit->outputs[0][5], 0.5f); // gain 1, mode clean: wet equals dry
    unit->closeEditor();
    EXPECT_EQ(window.findLabel(kDockBridgedText), nullptr);
}

// A class info whose property list is beyond what the host reads is refused with -10851
// before it is sent: the host lives on with its state, and "Restart Plugin" gives the next
// host the class info it had before.
TEST_F(AuWrapperEditor, AClassInfoBeyondTheFrameLimitIsRefusedAndNeverReplayed) {
    ASSERT_EQ(unit->setUp(48000, 512, 2, 2), noErr);
    ASSERT_EQ(unit->initialize(), noErr);
    ASSERT_EQ(
        AudioUnitSetParameter(unit->unit(), fx::kParamMix, kAudioUnitScope_Global, 0, 30.0f, 0),
        noErr);
    unit->layOutBuffers(128, 2, 2);
    ASSERT_EQ(unit->render(128, 0), noErr); // the block carries the mix
    OSStatus st = -1;
    auto saved = unit->classInfo(&st);
    ASSERT_EQ(st, noErr);
    ASSERT_EQ(unit->setClassInfo(saved.get()), noErr);
    const auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);

    cf::CFRef<CFMutableDictionaryRef> big(
        CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(saved.get())));
    {
        const std::vector<uint8_t> padding(kMaxFramePayload, 0x5A);
        cf::CFRef<CFDataRef> data(CFDataCreate(nullptr, padding.data(), CFIndex(padding.size())));
        CFDictionarySetValue(big.get(), CFSTR("padding"), data.get());
    }
    unit->listen({kAudioUnitProperty_ClassInfo});
    EXPECT_EQ(unit->setClassInfo(big.get()), kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(unit->noteCount(kAudioUnitProperty_ClassInfo), 0u);
    big.reset();
    EXPECT_EQ(hostChildren(), hosts);
    ASSERT_EQ(unit->render(128, 128), noErr);
    EXPECT_EQ(unit->lastFlags() & kAudioUnitRenderAction_OutputIsSilence, 0u);

    ASSERT_TRUE(unit->openEditor(window));
    ::kill(hosts[0], SIGKILL);
    ASSERT_TRUE(drainUntil([&] { return restartShown(); }));
    ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
    EXPECT_FALSE(restartShown());
    const auto newHosts = hostChildren();
    ASSERT_EQ(newHosts.size(), 1u);
    EXPECT_NE(newHosts[0], hosts[0]);
    auto after = unit->classInfo(&st);
    ASSERT_EQ(st, noErr);
    cf::CFRef<CFDataRef> x(CFPropertyListCreateData(nullptr, saved.get(),
                                                    kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    cf::CFRef<CFDataRef> y(CFPropertyListCreateData(nullptr, after.get(),
                                                    kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    ASSERT_TRUE(x && y);
    EXPECT_TRUE(CFEqual(x.get(), y.get()));
    unit->closeEditor();
}

// "Restart Plugin" gives the next host the parameter values the DAW set, not the unit's
// defaults or the class info's: the first blocks carry the DAW's gain sample for sample, and
// the DAW reads it back. Cases: set while playing, set after loading a class info, and set
// while playing then uninitialised before the host is lost (the value then goes at once).
TEST_F(AuWrapperEditor, RestartGivesTheNextHostTheParameterValuesTheDawSet) {
    struct Case {
        std::string name;
        bool classInfoFirst;
        bool uninitialisedAtLoss;
    };
    const Case cases[] = {{"set while playing", false, false},
                          {"set after a class info", true, false},
                          {"set, then uninitialised", false, true}};
    constexpr float kGain = 0.37f; // the unit's default is 1, the class info's 1.5
    constexpr UInt32 kFrames = 128;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!unit) {
            SetUp();
        }
        ASSERT_EQ(unit->setUp(48000, 512, 2, 2), noErr);
        ASSERT_EQ(unit->initialize(), noErr);
        unit->layOutBuffers(kFrames, 2, 2);
        auto ramp = [&] {
            for (auto& ch : unit->inputs) {
                for (UInt32 i = 0; i < kFrames; ++i) {
                    ch[i] = 0.001f * float(i + 1);
                }
            }
        };
        if (c.classInfoFirst) {
            ASSERT_EQ(AudioUnitSetParameter(unit->unit(), fx::kParamGain, kAudioUnitScope_Global, 0,
                                            1.5f, 0),
                      noErr);
            ramp();
            ASSERT_EQ(unit->render(kFrames, 0), noErr);
            OSStatus st = -1;
            auto info = unit->classInfo(&st);
            ASSERT_EQ(st, noErr);
            ASSERT_EQ(unit->listenToParameters(), noErr);
            ASSERT_EQ(unit->setClassInfo(info.get()), noErr);
            // The DAW's run loop hears the unit report the loaded gain before the next edit.
            ASSERT_TRUE(drainUntil([&] {
                for (const auto& n : unit->parameterNotes()) {
                    if (n.parameter == fx::kParamGain && n.value == 1.5f) {
                        return true;
                    }
                }
                return false;
            }));
        }
        ASSERT_EQ(AudioUnitSetParameter(unit->unit(), fx::kParamGain, kAudioUnitScope_Global, 0,
                                        kGain, 0),
                  noErr);
        ramp();
        ASSERT_EQ(unit->render(kFrames, kFrames), noErr);
        const std::vector<float> before = unit->outputs[0];
        EXPECT_FLOAT_EQ(before[9], 0.010f * kGain);
        if (c.uninitialisedAtLoss) {
            ASSERT_EQ(unit->uninitialize(), noErr);
        }
        ASSERT_TRUE(unit->openEditor(window));
        const auto hosts = hostChildren();
        ASSERT_EQ(hosts.size(), 1u);
        AudioUnitParameterValue gain = 0;
        ASSERT_EQ(
            AudioUnitGetParameter(unit->unit(), fx::kParamGain, kAudioUnitScope_Global, 0, &gain),
            noErr);
        ASSERT_EQ(gain, kGain);
        ::kill(hosts[0], SIGKILL);
        ASSERT_TRUE(drainUntil([&] { return restartShown(); }));
        ASSERT_EQ(
            AudioUnitGetParameter(unit->unit(), fx::kParamGain, kAudioUnitScope_Global, 0, &gain),
            noErr);
        ASSERT_EQ(gain, kGain);
        ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
        ASSERT_FALSE(restartShown());
        ASSERT_EQ(
            AudioUnitGetParameter(unit->unit(), fx::kParamGain, kAudioUnitScope_Global, 0, &gain),
            noErr);
        EXPECT_EQ(gain, kGain);
        if (c.uninitialisedAtLoss) {
            ASSERT_EQ(unit->initialize(), noErr);
        }
        for (int block = 0; block < 3; ++block) {
            ramp();
            ASSERT_EQ(unit->render(kFrames, Float64(kFrames * (2 + block))), noErr);
            for (UInt32 i = 0; i < kFrames; ++i) {
                ASSERT_EQ(unit->outputs[0][i], before[i]) << "block " << block << " sample " << i;
                ASSERT_EQ(unit->outputs[1][i], before[i]) << "block " << block << " sample " << i;
            }
        }
        ASSERT_EQ(
            AudioUnitGetParameter(unit->unit(), fx::kParamGain, kAudioUnitScope_Global, 0, &gain),
            noErr);
        EXPECT_EQ(gain, kGain);
        EXPECT_FLOAT_EQ(float(fixtureValue(*unit, "Gain")), kGain);
        // The DAW's run loop runs a while: what the new host reports of its class info's
        // values (it reports them late) leaves the DAW's value in place.
        drainUntil([] { return false; }, std::chrono::milliseconds(300));
        ASSERT_EQ(
            AudioUnitGetParameter(unit->unit(), fx::kParamGain, kAudioUnitScope_Global, 0, &gain),
            noErr);
        EXPECT_EQ(gain, kGain);
        unit->closeEditor();
        unit.reset();
        EXPECT_TRUE(drainUntil([] { return hostChildren().empty(); }));
    }
}

} // namespace
} // namespace kelvarine::test
