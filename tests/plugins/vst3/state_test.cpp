// Parameters, the state of component and controller, and the split controller, through the
// real host: state saved by one instance and loaded by another, the states kept while the host
// is down, the DAW's streams written in pieces, and a controller the DAW creates itself.
#include "tests/plugins/vst3/wrapper_support.h"

#include "core/messages.h"
#include "core/payload.h"
#include "pluginterfaces/base/ibstream.h"
#include "public.sdk/source/common/memorystream.h"

#include <chrono>
#include <csignal>
#include <functional>

namespace kelvarine::test {
namespace {

using namespace Steinberg;
using json = nlohmann::json;

// A DAW stream that accepts at most `limit` bytes per write and counts the writes.
class LimitedStream : public MemoryStream {
public:
    explicit LimitedStream(int32 limit) : limit_(limit) {}
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
        ++writes;
        return MemoryStream::write(buffer, std::min(numBytes, limit_), numBytesWritten);
    }
    int writes = 0;

private:
    int32 limit_;
};

// One block of ones; the first sample of main out.
float playOnce(daw::Vst3DawInstance& plugin, daw::DawAudioThread& audio) {
    plugin.inputs.fill(1.0);
    EXPECT_TRUE(audio.run([&] { plugin.process(64); }));
    return plugin.outputs.channel32(0, 0)[0];
}

TEST(WrapperState, StateSavedByOneInstanceLoadsIntoAnother) {
    daw::DawAudioThread audio;
    auto first = openWrapper(fixturePath(kGainFxBridge), fx::kGainFxCid);
    ASSERT_EQ(first.initResult, kResultOk);
    startProcessing(*first.plugin);
    const auto state = fx::makeGainFxState(0.25, fx::kModeInvert, false, 32, {9, 8, 7});
    const auto controllerState = fx::makeGainFxControllerState(1, {5, 5});
    ASSERT_EQ(first.plugin->setComponentState(state), kResultOk);
    ASSERT_EQ(first.plugin->setControllerState(controllerState), kResultOk);
    // The plug-in applies a new state in its next block; compare after one.
    EXPECT_FLOAT_EQ(playOnce(*first.plugin, audio), -0.25f);
    const auto saved = first.plugin->componentState();
    const auto savedController = first.plugin->controllerState();
    EXPECT_EQ(saved, state);
    EXPECT_EQ(savedController, controllerState);

    auto second = openWrapper(fixturePath(kGainFxBridge), fx::kGainFxCid);
    ASSERT_EQ(second.initResult, kResultOk);
    second.plugin->restoreProject(saved, savedController);
    startProcessing(*second.plugin);
    EXPECT_FLOAT_EQ(playOnce(*second.plugin, audio), -0.25f);
    EXPECT_EQ(second.plugin->componentState(), state);
    EXPECT_EQ(second.plugin->controllerState(), controllerState);
    EXPECT_EQ(second.plugin->processor()->getLatencySamples(), 32u); // from the state
}

// Every load that changes the hosted controller's values brings them into the wrapper before
// the call returns and tells the DAW (restartComponent with kParamValuesChanged): the component
// state given to the controller, and the controller's own state. A component state alone
// changes nothing of a plug-in whose controller is an object of its own.
TEST(WrapperState, LoadsRefreshTheParameterValuesBeforeReturningAndTellTheDaw) {
    auto w = openWrapper(fixturePath(kGainFxBridge), fx::kGainFxCid);
    ASSERT_EQ(w.initResult, kResultOk);
    Vst::IEditController* c = w.plugin->controller();
    auto restarts = [&] {
        int n = 0;
        for (const auto& call : w.plugin->handler().calls()) {
            if (call.kind == daw::Vst3HandlerCall::RestartComponent &&
                (call.flags & Vst::kParamValuesChanged) != 0) {
                ++n;
            }
        }
        return n;
    };
    const auto state = fx::makeGainFxState(0.125, fx::kModeInvert, true, 64, {});
    struct Step {
        const char* what;
        std::function<tresult()> load;
        double gain, mode, tail, editorSize;
        int restarts;
    } steps[] = {
        {"component state", [&] { return w.plugin->setComponentState(state); }, fx::kDefaultGain, 0,
         0, 0, 0},
        {"component state to the controller",
         [&] { return w.plugin->setControllerComponentState(state); }, 0.125,
         fx::stepValue(fx::kModeInvert, fx::kModeSteps), 1, 0, 1},
        {"controller state",
         [&] { return w.plugin->setControllerState(fx::makeGainFxControllerState(2, {})); }, 0.125,
         fx::stepValue(fx::kModeInvert, fx::kModeSteps), 1, 1, 2},
    };
    w.plugin->handler().clear();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(step.load(), kResultOk);
        EXPECT_EQ(c->getParamNormalized(fx::kParamGain), step.gain);
        EXPECT_EQ(c->getParamNormalized(fx::kParamMode), step.mode);
        EXPECT_EQ(c->getParamNormalized(fx::kParamInfiniteTail), step.tail);
        EXPECT_EQ(c->getParamNormalized(fx::kParamEditorSize), step.editorSize);
        EXPECT_EQ(restarts(), step.restarts);
    }
}

TEST(WrapperState, WithTheHostDownStatesAreKeptAndServed) {
    auto w = openWrapper(fixturePath(kGainFxBridge), fx::kGainFxCid);
    ASSERT_EQ(w.initResult, kResultOk);
    const auto state = fx::makeGainFxState(0.75, fx::kModeNormal, false, 64, {1});
    ASSERT_EQ(w.plugin->setComponentState(state), kResultOk);
    const auto controllerState = w.plugin->controllerState();
    auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    ::kill(hosts[0], SIGKILL);
    ASSERT_TRUE(drainUntil([&] {
        tresult r = kResultOk;
        w.plugin->componentState(&r);
        return w.plugin->controller()->setParamNormalized(fx::kParamGain, 0.1) == kResultFalse;
    }));
    // A project saved after the crash keeps the plug-in's state.
    tresult result = kResultFalse;
    EXPECT_EQ(w.plugin->componentState(&result), state);
    EXPECT_EQ(result, kResultOk);
    EXPECT_EQ(w.plugin->controllerState(&result), controllerState);
    EXPECT_EQ(result, kResultOk);
    // A state set now is kept (and reported as not delivered).
    const auto later = fx::makeGainFxState(0.5, fx::kModeMute, false, 64, {});
    EXPECT_EQ(w.plugin->setComponentState(later), kResultFalse);
    EXPECT_EQ(w.plugin->componentState(&result), later);
    // Parameters answer from the cache; conversions give the value back.
    EXPECT_EQ(w.plugin->controller()->getParameterCount(), fx::kGainFxParamCount);
    EXPECT_DOUBLE_EQ(w.plugin->controller()->getParamNormalized(fx::kParamGain), 0.1);
    EXPECT_DOUBLE_EQ(w.plugin->controller()->normalizedParamToPlain(7, 0.25), 0.25);
    Vst::String128 text{};
    EXPECT_EQ(w.plugin->controller()->getParamStringByValue(fx::kParamMode, 0.5, text),
              kResultFalse);
}

TEST(WrapperState, AHostThatLivesButLeavesGetStateUnansweredFailsTheCallAndIsStopped) {
    TempDir dir;
    json m = bridgeManifest(kGainFxBridge);
    m["hostAppPath"] = KELVARINE_WRAPPER_TEST_HOST;
    m["pluginName"] = "hang-in-state";
    auto w = openWrapper(makeWrapperCopy(BridgeFormat::Vst3, dir.path(), "HangsInState", m),
                         fx::kGainFxCid);
    ASSERT_EQ(w.initResult, kResultOk);
    startProcessing(*w.plugin);
    const std::vector<uint8_t> kept = {1, 2, 3};
    ASSERT_EQ(w.plugin->setComponentState(kept), kResultOk);
    ASSERT_EQ(scriptedHostChildren().size(), 1u);

    // The host lives and does not answer: no old bytes pass for the plug-in's state.
    tresult result = kResultOk;
    EXPECT_TRUE(w.plugin->componentState(&result).empty());
    EXPECT_EQ(result, kResultFalse);
    // The host counts as hung: it is stopped now, and its loss is reported as a crash.
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(drainUntil([&] {
        return scriptedHostChildren().empty() &&
               w.plugin->controller()->setParamNormalized(fx::kParamGain, 0.1) == kResultFalse;
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Known dead now: the kept state is served.
    EXPECT_EQ(w.plugin->componentState(&result), kept);
    EXPECT_EQ(result, kResultOk);
    // The DAW's close sequence waits on nothing more.
    start = std::chrono::steady_clock::now();
    w.plugin.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(zombieChildren().empty());
}

// A plug-in that restarts its component (new values) inside a state load that refreshes the
// values: the DAW hears of it once, with the plug-in's flags, and the host is asked for its
// values once.
TEST(WrapperState, APluginThatRestartsInsideSetStateCostsOneRefreshAndOneNotice) {
    TempDir dir;
    json m = bridgeManifest(kGainFxBridge);
    m["hostAppPath"] = KELVARINE_WRAPPER_TEST_HOST;
    m["pluginName"] = "restart-in-state";
    auto w = openWrapper(makeWrapperCopy(BridgeFormat::Vst3, dir.path(), "RestartsInState", m),
                         fx::kGainFxCid);
    ASSERT_EQ(w.initResult, kResultOk);
    w.plugin->handler().clear();
    ASSERT_EQ(w.plugin->setControllerState({1, 2, 3}), kResultOk);
    drainUntil([] { return false; }, std::chrono::milliseconds(200));
    int notices = 0;
    for (const auto& call : w.plugin->handler().calls()) {
        notices += call.kind == daw::Vst3HandlerCall::RestartComponent;
    }
    EXPECT_EQ(notices, 1);
    // The host's log of what reached it (see wrapper_test_host.cpp).
    const std::vector<uint8_t> log = w.plugin->controllerState();
    PayloadReader r(log);
    int pulls = 0;
    bool stateSeen = false;
    while (r.remaining() > 0) {
        const uint32_t id = r.readU32();
        r.readBytes();
        if (!r.ok) {
            break;
        }
        stateSeen = stateSeen || id == REQ_SET_CONTROLLER_STATE;
        pulls += stateSeen && (id == REQ_GET_PARAM_VALUES || id == REQ_GET_PARAM_LIST);
    }
    EXPECT_TRUE(stateSeen);
    EXPECT_EQ(pulls, 1);
}

TEST(WrapperState, LargeStatesAreWrittenInPiecesTheStreamAccepts) {
    TempDir dir;
    json m = bridgeManifest(kGainFxBridge);
    m["hostAppPath"] = KELVARINE_WRAPPER_TEST_HOST;
    m["pluginName"] = "state-echo";
    auto w =
        openWrapper(makeWrapperCopy(BridgeFormat::Vst3, dir.path(), "BigState", m), fx::kGainFxCid);
    ASSERT_EQ(w.initResult, kResultOk);
    std::vector<uint8_t> big(3 << 20);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_EQ(w.plugin->setComponentState(big), kResultOk);
    for (auto [limit, writes] : {std::pair{1 << 30, 3}, std::pair{100000, 32}}) {
        IPtr<LimitedStream> stream = owned(new LimitedStream(limit));
        ASSERT_EQ(w.plugin->component()->getState(stream), kResultOk);
        EXPECT_EQ(stream->writes, writes);
        ASSERT_EQ(stream->getSize(), static_cast<TSize>(big.size()));
        EXPECT_EQ(std::memcmp(stream->getData(), big.data(), big.size()), 0);
    }
    // An empty state writes nothing and succeeds.
    ASSERT_EQ(w.plugin->setComponentState({}), kResultOk);
    IPtr<LimitedStream> stream = owned(new LimitedStream(100));
    EXPECT_EQ(w.plugin->component()->getState(stream), kResultOk);
    EXPECT_EQ(stream->writes, 0);
}

// States no host could read (each request adds its own fields) are refused before they are
// sent: the host lives with the states it had, and nothing is kept for a restart.
TEST(WrapperState, StatesBeyondTheFrameLimitAreRefusedAndTheHostLives) {
    auto w = openWrapper(fixturePath(kGainFxBridge), fx::kGainFxCid);
    ASSERT_EQ(w.initResult, kResultOk);
    const auto state = fx::makeGainFxState(0.75, fx::kModeNormal, false, 64, {1});
    ASSERT_EQ(w.plugin->setComponentState(state), kResultOk);
    const auto controllerState = w.plugin->controllerState();
    const auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    {
        const std::vector<uint8_t> big(kMaxFramePayload - 3, 0x5A); // REQ_SET_STATE adds 4
        EXPECT_EQ(w.plugin->setComponentState(big), kResultFalse);
        IPtr<MemoryStream> stream = owned(new MemoryStream());
        int32 written = 0;
        stream->write(const_cast<uint8_t*>(big.data()), static_cast<int32>(big.size()), &written);
        stream->seek(0, IBStream::kIBSeekSet, nullptr);
        EXPECT_EQ(w.plugin->controller()->setComponentState(stream), kResultFalse);
    }
    EXPECT_EQ(w.plugin->setControllerState(std::vector<uint8_t>(kMaxFramePayload - 4, 0x5A)),
              kResultFalse); // REQ_SET_CONTROLLER_STATE adds 5
    EXPECT_EQ(hostChildren(), hosts);
    tresult result = kResultFalse;
    EXPECT_EQ(w.plugin->componentState(&result), state); // answered by the same host
    EXPECT_EQ(result, kResultOk);
    EXPECT_EQ(w.plugin->controllerState(&result), controllerState);
    EXPECT_EQ(result, kResultOk);
    // With the host gone the DAW is served the states it set before, not the refused ones.
    ::kill(hosts[0], SIGKILL);
    ASSERT_TRUE(drainUntil([&] {
        return w.plugin->controller()->setParamNormalized(fx::kParamGain, 0.1) == kResultFalse;
    }));
    EXPECT_EQ(w.plugin->componentState(&result), state);
    EXPECT_EQ(result, kResultOk);
}

TEST(WrapperState, ParametersAreListedConvertedAndSetThroughTheHost) {
    auto w = openWrapper(fixturePath(kGainFxBridge), fx::kGainFxCid);
    ASSERT_EQ(w.initResult, kResultOk);
    Vst::IEditController* c = w.plugin->controller();
    ASSERT_EQ(c->getParameterCount(), fx::kGainFxParamCount);
    Vst::ParameterInfo info{};
    ASSERT_EQ(c->getParameterInfo(fx::kParamMode, info), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.title)), u"Mode");
    EXPECT_EQ(info.stepCount, fx::kModeSteps);
    EXPECT_EQ(c->getParameterInfo(fx::kGainFxParamCount, info), kInvalidArgument);
    Vst::String128 text{};
    ASSERT_EQ(c->getParamStringByValue(fx::kParamMode, fx::stepValue(1, fx::kModeSteps), text),
              kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"Invert");
    Vst::ParamValue value = -1;
    ASSERT_EQ(c->getParamValueByString(fx::kParamMode, text, value), kResultOk);
    EXPECT_DOUBLE_EQ(value, fx::stepValue(1, fx::kModeSteps));
    EXPECT_DOUBLE_EQ(c->normalizedParamToPlain(fx::kParamMode, 1.0), 2.0);
    EXPECT_DOUBLE_EQ(c->getParamNormalized(12345), 0.0); // never listed: no request
    ASSERT_EQ(c->setParamNormalized(fx::kParamGain, 0.3), kResultOk);
    EXPECT_DOUBLE_EQ(c->getParamNormalized(fx::kParamGain), 0.3);
}

// The controller holds Mode in whole steps: the DAW reads back (and records) the step it holds,
// not the value it set.
TEST(WrapperState, TheDawReadsBackTheValueTheControllerHolds) {
    auto w = openWrapper(fixturePath(kGainFxBridge), fx::kGainFxCid);
    ASSERT_EQ(w.initResult, kResultOk);
    Vst::IEditController* c = w.plugin->controller();
    const struct {
        Vst::ParamID id;
        double set;
        double held;
    } cases[] = {
        {fx::kParamMode, 0.3, fx::stepValue(fx::kModeInvert, fx::kModeSteps)},
        {fx::kParamMode, 0.8, fx::stepValue(fx::kModeMute, fx::kModeSteps)},
        {fx::kParamMode, 0.2, fx::stepValue(fx::kModeNormal, fx::kModeSteps)},
        {fx::kParamGain, 0.37, 0.37},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.id << " " << k.set);
        ASSERT_EQ(c->setParamNormalized(k.id, k.set), kResultOk);
        EXPECT_EQ(c->getParamNormalized(k.id), k.held);
    }
}

TEST(WrapperState, ASplitControllerFindsItsComponentAndForwardsEverything) {
    auto w = openWrapper(fixturePath(kGainFxBridge), fx::kGainFxCid, true);
    ASSERT_EQ(w.initResult, kResultOk);
    ASSERT_TRUE(w.plugin->separateController());
    Vst::IEditController* split = w.plugin->controller();
    EXPECT_EQ(hostChildren().size(), 1u); // the controller started no host of its own
    EXPECT_EQ(split->getParameterCount(), fx::kGainFxParamCount);
    ASSERT_EQ(split->setParamNormalized(fx::kParamGain, 0.2), kResultOk);
    EXPECT_DOUBLE_EQ(split->getParamNormalized(fx::kParamGain), 0.2);
    // The handler set before connect reaches the component: host edits arrive.
    ASSERT_EQ(split->setParamNormalized(fx::kParamCommand,
                                        fx::stepValue(fx::kCommandEditGain, fx::kCommandSteps)),
              kResultOk);
    EXPECT_TRUE(drainUntil([&] { return w.plugin->handler().callCount() >= 3; }));
    const auto controllerState = w.plugin->controllerState();
    EXPECT_FALSE(controllerState.empty());
}

TEST(WrapperState, ASplitControllerBehindProxiesStaysUnlinked) {
    std::string error;
    auto module = daw::loadVst3Bundle(fixturePath(kGainFxBridge), error);
    ASSERT_TRUE(module);
    auto plugin = daw::Vst3DawInstance::create(module, fx::kGainFxCid, error);
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->initializeWithSeparateController(true), kResultOk);
    Vst::IEditController* split = plugin->controller();
    EXPECT_EQ(split->getParameterCount(), 0);
    EXPECT_EQ(split->createView("editor"), nullptr);
    EXPECT_DOUBLE_EQ(split->normalizedParamToPlain(fx::kParamGain, 0.4), 0.4);
    EXPECT_EQ(split->setParamNormalized(fx::kParamGain, 0.4), kResultFalse);
}

} // namespace
} // namespace kelvarine::test
