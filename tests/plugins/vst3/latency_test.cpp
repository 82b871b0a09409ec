// The latency fixture through the wrapper under the stand-in DAW, beside the fixture loaded
// directly: every parameter is in the root unit, since the wrapper offers no unit information.
#include "pluginterfaces/vst/ivstunits.h"
#include "tests/plugins/vst3/wrapper_support.h"

namespace kelvarine::test {
namespace {

using namespace Steinberg;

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
