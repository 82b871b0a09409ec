// The latency fixture through the wrapper under the stand-in DAW, beside the fixture loaded
// directly: a latency the plug-in changes from process() reaches the DAW (with the DAW handing
// the block's output changes back to the controller or not), and every parameter is in the
// root unit, since the wrapper offers no unit information.
#include "pluginterfaces/vst/ivstunits.h"
#include "tests/plugins/vst3/wrapper_support.h"

namespace kelvarine::test {
namespace {

using namespace Steinberg;

struct LatencyCase {
    const char* name;
    const char* bundle;
    // The DAW hands the block's output parameter changes to the controller (not every DAW
    // does so for a hidden parameter).
    bool dawHandsBack;
};

void PrintTo(const LatencyCase& c, std::ostream* os) {
    *os << c.name;
}

class WrapperLatency : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(WrapperLatency, AChangeFromProcessReachesTheDaw) {
    const LatencyCase& c = GetParam();
    OpenWrapper w = openWrapper(fixturePath(c.bundle), fx::kLatencyFxCid);
    ASSERT_EQ(w.initResult, kResultOk);
    daw::Vst3DawInstance& p = *w.plugin;
    startProcessing(p, 64);
    EXPECT_EQ(p.latency(), fx::kLatencyFxShortLatency);

    int32 index = 0;
    p.inputChanges.addParameterData(fx::kLatencyFxParamLookahead, index)->addPoint(0, 1.0, index);
    daw::DawAudioThread audio;
    ASSERT_TRUE(audio.run([&] { EXPECT_EQ(p.process(64), kResultOk); }));
    p.inputChanges.clear();
    if (c.dawHandsBack) {
        p.handOutputChangesToController();
    }
    // The DAW's message loop runs; the restart makes it read the latency again.
    EXPECT_TRUE(drainUntil([&] { return p.latency() == fx::kLatencyFxLongLatency; },
                           std::chrono::seconds(10)))
        << "the DAW works with " << p.latency() << " samples";
    bool restarted = false;
    for (const auto& call : p.handler().calls()) {
        if (call.kind == daw::Vst3HandlerCall::RestartComponent &&
            (call.flags & Vst::kLatencyChanged) != 0) {
            EXPECT_TRUE(call.onMainThread);
            restarted = true;
        }
    }
    EXPECT_TRUE(restarted);
    // More blocks change nothing.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(audio.run([&] { p.process(64); }));
        p.handOutputChangesToController();
    }
    dispatch::MainQueue::shared().drainUntilIdle();
    EXPECT_EQ(p.processor()->getLatencySamples(), fx::kLatencyFxLongLatency);
    EXPECT_EQ(p.latency(), fx::kLatencyFxLongLatency);
}

INSTANTIATE_TEST_SUITE_P(
    DirectAndBridged, WrapperLatency,
    ::testing::Values(LatencyCase{"Direct", fx::kLatencyFxBundle, true},
                      LatencyCase{"BridgedDawHandsBack", kLatencyFxBridge, true},
                      LatencyCase{"BridgedDawKeepsThem", kLatencyFxBridge, false}),
    [](const ::testing::TestParamInfo<LatencyCase>& info) { return info.param.name; });

// A host that reports an impossible latency with its restart (the scripted host's
// "hostile-outputs": 0xFFFFFFFF samples): the DAW reads the largest latency a block may report.
TEST(WrapperLatencyRestart, AHostsLatencyIsClampedAsABlocksIs) {
    TempDir dir;
    nlohmann::json m = bridgeManifest(kGainFxBridge);
    m["hostAppPath"] = KELVARINE_WRAPPER_TEST_HOST;
    m["pluginName"] = "hostile-outputs";
    OpenWrapper w =
        openWrapper(makeWrapperCopy(BridgeFormat::Vst3, dir.path(), "Hostile", m), fx::kGainFxCid);
    ASSERT_EQ(w.initResult, kResultOk);
    daw::Vst3DawInstance& p = *w.plugin;
    startProcessing(p, 64);
    ASSERT_EQ(p.controller()->setParamNormalized(fx::kParamGain, 0.5), kResultOk);
    ASSERT_TRUE(drainUntil([&] { return p.handler().callCount() >= 1; }));
    EXPECT_EQ(p.handler().calls()[0].flags, Vst::kLatencyChanged);
    EXPECT_EQ(p.latency(), uint32_t(INT32_MAX));
}

TEST(WrapperUnits, EveryParameterIsInTheRootUnitWithoutUnitInformation) {
    // Directly, the plug-in lists "Lookahead" in a unit of its own and describes its units.
    OpenWrapper direct = openWrapper(fixturePath(fx::kLatencyFxBundle), fx::kLatencyFxCid);
    ASSERT_EQ(direct.initResult, kResultOk);
    Vst::ParameterInfo info{};
    ASSERT_EQ(direct.plugin->controller()->getParameterInfo(0, info), kResultOk);
    EXPECT_EQ(info.unitId, fx::kLatencyFxUnit);
    FUnknownPtr<Vst::IUnitInfo> directUnits(direct.plugin->controller());
    ASSERT_TRUE(directUnits);
    EXPECT_EQ(directUnits->getUnitCount(), 2);

    // Bridged, the same parameters, each in the root unit, and no unit information.
    OpenWrapper bridged = openWrapper(fixturePath(kLatencyFxBridge), fx::kLatencyFxCid);
    ASSERT_EQ(bridged.initResult, kResultOk);
    Vst::IEditController* controller = bridged.plugin->controller();
    ASSERT_EQ(controller->getParameterCount(), direct.plugin->controller()->getParameterCount());
    for (int32 i = 0; i < controller->getParameterCount(); ++i) {
        Vst::ParameterInfo bridgedInfo{};
        Vst::ParameterInfo directInfo{};
        ASSERT_EQ(controller->getParameterInfo(i, bridgedInfo), kResultOk);
        ASSERT_EQ(direct.plugin->controller()->getParameterInfo(i, directInfo), kResultOk);
        EXPECT_EQ(bridgedInfo.id, directInfo.id);
        EXPECT_EQ(bridgedInfo.flags, directInfo.flags);
        EXPECT_EQ(bridgedInfo.unitId, Vst::kRootUnitId) << "parameter " << bridgedInfo.id;
    }
    void* units = nullptr;
    EXPECT_EQ(controller->queryInterface(Vst::IUnitInfo::iid, &units), kNoInterface);
    EXPECT_EQ(units, nullptr);
}

} // namespace
} // namespace kelvarine::test
