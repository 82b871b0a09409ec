// The Audio Unit wrapper's host link when the host misbehaves, through the stand-in DAW and
// the scripted stand-in host (the faults the real host cannot be made to show): no host, a
// REQ_INIT that is never answered or that the host dies in, and a host that dies in the middle
// of a later request. Each ends cleanly: Open's failure code, failed reads, silent renders,
// the lost-host text in the editor, no process left, no zombie and no descriptor leaked. A
// host that is only slow makes real-time renders silent while offline renders wait for it.
#include "tests/plugins/au/wrapper_support.h"

#include "plugins/common/dock_view_controller.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"

#include <chrono>
#include <cmath>

namespace kelvarine::test {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr OSStatus kHostNotStarted = -66749;

class AuWrapperHostLink : public ::testing::Test {
protected:
    // The gain bridge with the given host, the scripted one behaving as named by default.
    std::string copyWith(const std::string& behaviour,
                         const std::string& host = KELVARINE_WRAPPER_TEST_HOST) {
        json m = bridgeManifest(kGainBridge);
        m["hostAppPath"] = host;
        m["pluginName"] = behaviour;
        return makeWrapperCopy(BridgeFormat::Au, dir.path(), "Scripted" + std::to_string(++copies),
                               m);
    }
    TempDir dir;
    int copies = 0;
};

TEST_F(AuWrapperHostLink, AnOpenWhoseHostDoesNotStartFailsWithItsCodeAndLeavesNothing) {
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path()); // no host in the user's folder either
    struct Case {
        const char* what;
        std::string bundle;
    };
    const std::vector<Case> cases = {
        {"no host executable", copyWith("Fixture Gain", dir.file("missing/KelvarineHost"))},
        {"a host that dies during REQ_INIT", copyWith("die-in-init")},
        {"a host that never answers REQ_INIT", copyWith("silent-init")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fds = openDescriptorCount();
        std::string error;
        AudioComponentDescription desc{fx::kEffectType, fx::kEffectSubtype, fx::kManufacturer, 0,
                                       0};
        EXPECT_FALSE(daw::AuDawUnit::open(c.bundle, desc, error));
        EXPECT_NE(error.find(std::to_string(kHostNotStarted)), std::string::npos) << error;
        EXPECT_TRUE(scriptedHostChildren().empty());
        EXPECT_TRUE(hostChildren().empty());
        EXPECT_TRUE(zombieChildren().empty());
        EXPECT_EQ(openDescriptorCount(), fds);
    }
}

TEST_F(AuWrapperHostLink, AHostThatDiesInsideARequestFailsItAtOnceAndTheEditorShowsIt) {
    daw::DawDesktop desktop;
    daw::DawWindow window;
    const std::string bundle = copyWith("die-in-state");
    const int fds = openDescriptorCount();
    {
        auto u = openBridge(bundle, fx::kEffectType, fx::kEffectSubtype);
        ASSERT_TRUE(u);
        ASSERT_EQ(scriptedHostChildren().size(), 1u);
        ASSERT_EQ(u->setUp(48000, 512, 2, 2), noErr);
        ASSERT_EQ(u->initialize(), noErr);
        ASSERT_TRUE(u->openEditor(window));
        EXPECT_NE(window.findLabel(kDockBridgedText), nullptr);
        u->layOutBuffers(64, 2, 2);
        for (auto& c : u->inputs) {
            std::fill(c.begin(), c.end(), 0.5f);
        }
        ASSERT_EQ(u->render(64, 0), noErr);
        EXPECT_EQ(u->outputs[0][3], 0.5f); // the scripted host copies in to out

        // The host dies on the class-info request: the DAW gets none, long before the
        // request's own time-out.
        const auto start = Clock::now();
        OSStatus st = noErr;
        EXPECT_FALSE(u->classInfo(&st));
        EXPECT_NE(st, noErr);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        ASSERT_TRUE(drainUntil(
            [&] { return window.findLabel("Rosetta AU host exited unexpectedly") != nullptr; }));
        auto* restart = window.findButton(kDockRestartButtonTitle);
        ASSERT_NE(restart, nullptr);
        EXPECT_FALSE(restart->isHiddenOrHasHiddenAncestor());
        // Renders are silent, flagged so, and quick; reads that need the host fail.
        const auto renderStart = Clock::now();
        ASSERT_EQ(u->render(64, 64), noErr);
        EXPECT_LT(Clock::now() - renderStart, std::chrono::seconds(1));
        EXPECT_NE(u->lastFlags() & kAudioUnitRenderAction_OutputIsSilence, 0u);
        EXPECT_EQ(u->outputs[1][63], 0.0f);
        CFArrayRef presets = nullptr;
        EXPECT_EQ(u->get(kAudioUnitProperty_FactoryPresets, presets),
                  kAudioUnitErr_InvalidProperty);
        u->closeEditor();
    }
    EXPECT_TRUE(scriptedHostChildren().empty());
    EXPECT_TRUE(zombieChildren().empty());
    EXPECT_EQ(openDescriptorCount(), fds);
}

TEST_F(AuWrapperHostLink, OfflineRendersWaitForASlowHostWhereRealTimeRendersGoSilent) {
    auto u = openBridge(copyWith("slow-blocks"), fx::kEffectType, fx::kEffectSubtype);
    ASSERT_TRUE(u);
    ASSERT_EQ(u->setUp(48000, 512, 2, 2), noErr);
    ASSERT_EQ(u->initialize(), noErr);
    u->layOutBuffers(64, 2, 2);
    for (auto& c : u->inputs) {
        std::fill(c.begin(), c.end(), 0.5f);
    }
    ASSERT_EQ(u->set(kAudioUnitProperty_OfflineRender, UInt32(1)), noErr);
    ASSERT_EQ(u->render(64, 0), noErr);
    EXPECT_EQ(u->lastFlags() & kAudioUnitRenderAction_OutputIsSilence, 0u);
    EXPECT_EQ(u->outputs[0][0], 0.5f); // the scripted host copies in to out
    ASSERT_EQ(u->set(kAudioUnitProperty_OfflineRender, UInt32(0)), noErr);
    const auto start = Clock::now();
    ASSERT_EQ(u->render(64, 64), noErr);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(380));
    EXPECT_NE(u->lastFlags() & kAudioUnitRenderAction_OutputIsSilence, 0u);
    EXPECT_EQ(u->outputs[1][63], 0.0f);
    EXPECT_EQ(scriptedHostChildren().size(), 1u); // a late block leaves the host in place
}

// A host that reports parameter values no float holds (the scripted host's "hostile-values":
// not a number, 1e300 and minus infinity), in its list, in the edits it reports, in the values
// after a preset and with every render: the DAW reads finite values and ranges only; a
// value that is not a number leaves the one held before.
TEST_F(AuWrapperHostLink, HostileParameterValuesReachTheDawAsFloats) {
    daw::DawDesktop desktop;
    std::string error;
    AudioComponentDescription desc{fx::kEffectType, fx::kEffectSubtype, fx::kManufacturer, 0, 0};
    auto u = daw::AuDawUnit::open(copyWith("hostile-values"), desc, error);
    ASSERT_TRUE(u) << error;
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        desktop.drainMainQueue();
        for (AudioUnitParameterID id = 0; id < 3; ++id) {
            AudioUnitParameterValue v = 0;
            ASSERT_EQ(AudioUnitGetParameter(u->unit(), id, kAudioUnitScope_Global, 0, &v), noErr);
            EXPECT_TRUE(std::isfinite(v)) << id;
            AudioUnitParameterInfo info{};
            ASSERT_EQ(u->get(kAudioUnitProperty_ParameterInfo, info, kAudioUnitScope_Global, id),
                      noErr);
            EXPECT_TRUE(std::isfinite(info.minValue) && std::isfinite(info.maxValue) &&
                        std::isfinite(info.defaultValue))
                << id;
            if (info.cfNameString != nullptr &&
                (info.flags & kAudioUnitParameterFlag_CFNameRelease) != 0) {
                CFRelease(info.cfNameString);
            }
        }
    };
    check("at creation");
    ASSERT_EQ(AudioUnitSetParameter(u->unit(), 0, kAudioUnitScope_Global, 0, 0.25f, 0), noErr);
    check("after a set and the edits the host reports");
    AudioUnitParameterValue v = 0;
    ASSERT_EQ(AudioUnitGetParameter(u->unit(), 0, kAudioUnitScope_Global, 0, &v), noErr);
    EXPECT_EQ(v, 0.25f); // the edit the host reports is not a number
    EXPECT_EQ(u->set(kAudioUnitProperty_PresentPreset, AUPreset{1, nullptr}), noErr);
    check("after a factory preset");
    ASSERT_EQ(u->setUp(48000, 64, 2, 2), noErr);
    ASSERT_EQ(u->initialize(), noErr);
    ASSERT_EQ(u->render(64, 0), noErr);
    check("after a render");
}

} // namespace
} // namespace kelvarine::test
