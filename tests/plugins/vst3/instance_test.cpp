// The wrapper instance and its host link: one host per instance whichever face the DAW
// initialises, a new host after terminate, launch failures that leave nothing behind (beyond
// the cases the three wrappers share, tests/plugins/wrappers), and the host's events turned
// into calls on the DAW's component handler on the main thread.
#include "tests/plugins/vst3/wrapper_support.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace kelvarine::test {
namespace {

using namespace Steinberg;
using json = nlohmann::json;

// The wrapper over the gain fixture with a manifest of the test's own.
std::string gainCopy(const TempDir& dir, const std::string& name, const std::string& hostPath,
                     const std::string& pluginName = "KL Gain FX") {
    json m = bridgeManifest(kGainFxBridge);
    m["hostAppPath"] = hostPath;
    m["pluginName"] = pluginName;
    return makeWrapperCopy(BridgeFormat::Vst3, dir.path(), name, m);
}

TEST(WrapperInstance, BothFacesShareOneHostAndTerminateStartsAFreshOne) {
    auto w = openWrapper(fixturePath(kGainFxBridge), fx::kGainFxCid);
    ASSERT_EQ(w.initResult, kResultOk);
    // The controller face is the same object: its initialize finds the host running.
    FUnknownPtr<Vst::IEditController> controller(w.plugin->component());
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->initialize(&w.plugin->hostApp()), kResultOk);
    auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    const auto firstArgs = commandLineOf(hosts[0]);
    ASSERT_EQ(firstArgs.size(), 9u);
    EXPECT_EQ(firstArgs[1], "--host");
    EXPECT_EQ(firstArgs[5], "vst3");
    EXPECT_EQ(firstArgs[6], fixturePath(fx::kGainFxBundle));
    EXPECT_EQ(firstArgs[7], fx::kGainFxCidHex);
    EXPECT_EQ(firstArgs[8], "KL Gain FX");

    EXPECT_EQ(w.plugin->component()->terminate(), kResultOk);
    EXPECT_TRUE(hostChildren().empty());
    EXPECT_TRUE(zombieChildren().empty());
    EXPECT_EQ(w.plugin->component()->initialize(&w.plugin->hostApp()), kResultOk);
    hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    const auto secondArgs = commandLineOf(hosts[0]);
    ASSERT_EQ(secondArgs.size(), 9u);
    // "/kl_<pid>_<n>": the image's counter moved on by one.
    auto counter = [](const std::string& name) {
        return std::stoull(name.substr(name.rfind('_') + 1));
    };
    EXPECT_EQ(counter(secondArgs[4]), counter(firstArgs[4]) + 1);
    EXPECT_EQ(secondArgs[4].rfind("/kl_" + std::to_string(::getpid()) + "_", 0), 0u);
}

struct LaunchFailure {
    const char* what;
    std::string host; // hostAppPath; empty: the real host
    std::string pluginName;
};

TEST(WrapperInstance, ALaunchThatFailsLeavesNoProcessNoZombieAndNoDescriptor) {
    TempDir dir;
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path());
    writeFileText(dir.file("not-executable"), "#!/bin/sh\n");
    const std::vector<LaunchFailure> cases = {
        {"no executable host anywhere", dir.file("not-executable"), "KL Gain FX"},
        {"a plug-in whose initialize fails in the host", "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bundle =
            c.host.empty() ? fixturePath(kInitFailBridge)
                           : gainCopy(dir, "Failing" + std::to_string(n++), c.host, c.pluginName);
        const vst3::ClassId cid = c.host.empty() ? fx::kInitFailCid : fx::kGainFxCid;
        std::string error;
        auto module = daw::loadVst3Bundle(bundle, error);
        ASSERT_TRUE(module) << error;
        const int fdsBefore = openDescriptorCount();
        {
            auto plugin = daw::Vst3DawInstance::create(module, cid, error);
            ASSERT_TRUE(plugin);
            EXPECT_EQ(plugin->initialize(), kResultFalse);
            EXPECT_TRUE(hostChildren().empty());
            EXPECT_TRUE(zombieChildren().empty());
        }
        EXPECT_EQ(openDescriptorCount(), fdsBefore);
    }
}

TEST(WrapperInstance, ASecondLaunchStopsTheHostThatAShortAnswerLeftRunning) {
    TempDir dir;
    const std::string bundle = gainCopy(dir, "Short", KELVARINE_WRAPPER_TEST_HOST, "short-init");
    auto w = openWrapper(bundle, fx::kGainFxCid);
    EXPECT_EQ(w.initResult, kResultFalse);
    auto first = childProcesses("kelvarine_wrap", false);
    ASSERT_EQ(first.size(), 1u); // a short answer leaves its host running
    EXPECT_EQ(w.plugin->component()->initialize(&w.plugin->hostApp()), kResultFalse);
    auto second = childProcesses("kelvarine_wrap", false);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    EXPECT_TRUE(zombieChildren().empty());
    w.plugin->terminate();
    EXPECT_TRUE(childProcesses("kelvarine_wrap", false).empty());
}

class WrapperEvents : public ::testing::Test {
protected:
    void SetUp() override {
        w = openWrapper(fixturePath(kGainFxBridge), fx::kGainFxCid);
        ASSERT_EQ(w.initResult, kResultOk);
    }
    void command(fx::Command c) {
        ASSERT_EQ(w.plugin->controller()->setParamNormalized(fx::kParamCommand,
                                                             fx::stepValue(c, fx::kCommandSteps)),
                  kResultOk);
    }
    // Waits until the host's events are queued on the main queue (without running them).
    void waitForQueuedEvents(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (dispatch::MainQueue::shared().pendingCount() < count &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(dispatch::MainQueue::shared().pendingCount(), count);
    }
    OpenWrapper w;
};

TEST_F(WrapperEvents, EditsReachTheHandlerOnTheMainThreadAndTheCache) {
    using Call = daw::Vst3HandlerCall;
    command(fx::kCommandEditGain);
    ASSERT_TRUE(drainUntil([&] { return w.plugin->handler().callCount() >= 3; }));
    const auto calls = w.plugin->handler().calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, Call::BeginEdit);
    EXPECT_EQ(calls[1].kind, Call::PerformEdit);
    EXPECT_EQ(calls[1].id, fx::kParamGain);
    EXPECT_DOUBLE_EQ(calls[1].value, fx::kEditGainValue);
    EXPECT_EQ(calls[2].kind, Call::EndEdit);
    for (const auto& c : calls) {
        EXPECT_TRUE(c.onMainThread);
    }
    EXPECT_DOUBLE_EQ(w.plugin->controller()->getParamNormalized(fx::kParamGain),
                     fx::kEditGainValue);

    w.plugin->handler().clear();
    command(fx::kCommandRestart);
    ASSERT_TRUE(drainUntil([&] { return w.plugin->handler().callCount() >= 1; }));
    EXPECT_EQ(w.plugin->handler().calls()[0].kind, Call::RestartComponent);
    EXPECT_EQ(w.plugin->handler().calls()[0].flags, fx::kRestartFlags);
    // The parameter list was read again: the controller's values stay as the host has them.
    EXPECT_DOUBLE_EQ(w.plugin->controller()->getParamNormalized(fx::kParamGain),
                     fx::kEditGainValue);
}

TEST_F(WrapperEvents, NoHandlerCallAfterTerminateNorAfterTheLastRelease) {
    command(fx::kCommandEditGain);
    waitForQueuedEvents(3);
    w.plugin->terminate();
    dispatch::MainQueue::shared().drainUntilIdle();
    EXPECT_EQ(w.plugin->handler().callCount(), 0u);

    // The same with the instance gone while its event blocks wait.
    auto again = openWrapper(fixturePath(kGainFxBridge), fx::kGainFxCid);
    ASSERT_EQ(again.initResult, kResultOk);
    ASSERT_EQ(again.plugin->controller()->setParamNormalized(
                  fx::kParamCommand, fx::stepValue(fx::kCommandEditGain, fx::kCommandSteps)),
              kResultOk);
    waitForQueuedEvents(3);
    again.plugin.reset();
    EXPECT_GT(dispatch::MainQueue::shared().drainUntilIdle(), 0u);
}

TEST(WrapperSplitController, KeepsTheDawsHandlerWhenTheComponentIsTerminatedAndInitialisedAgain) {
    using Call = daw::Vst3HandlerCall;
    struct Case {
        const char* name;
        bool controllerToo; // the controller is terminated and initialised as well
    };
    for (const Case c : {Case{"the component alone", false}, Case{"both", true}}) {
        SCOPED_TRACE(c.name);
        auto w = openWrapper(fixturePath(kGainFxBridge), fx::kGainFxCid, true);
        ASSERT_EQ(w.initResult, kResultOk);
        ASSERT_TRUE(w.plugin->separateController());
        Vst::IEditController* controller = w.plugin->controller();
        // The DAW keeps both connections and its handler, as many DAWs do for a reset.
        if (c.controllerToo) {
            ASSERT_EQ(controller->terminate(), kResultOk);
        }
        ASSERT_EQ(w.plugin->component()->terminate(), kResultOk);
        ASSERT_EQ(w.plugin->component()->initialize(&w.plugin->hostApp()), kResultOk);
        if (c.controllerToo) {
            ASSERT_EQ(controller->initialize(&w.plugin->hostApp()), kResultOk);
        }
        // An edit made in the plug-in reaches the DAW.
        ASSERT_EQ(controller->setParamNormalized(
                      fx::kParamCommand, fx::stepValue(fx::kCommandEditGain, fx::kCommandSteps)),
                  kResultOk);
        ASSERT_TRUE(drainUntil([&] { return w.plugin->handler().callCount() >= 3; }));
        const auto calls = w.plugin->handler().calls();
        EXPECT_EQ(calls[1].kind, Call::PerformEdit);
        EXPECT_EQ(calls[1].id, fx::kParamGain);
    }
}

} // namespace
} // namespace kelvarine::test
