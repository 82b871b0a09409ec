// The Audio Unit wrapper's own host-link case, through the stand-in DAW and the scripted
// stand-in host (the faults the real host cannot be made to show): parameter values no float
// holds. The cases the three wrappers share (no host, REQ_INIT unanswered or died in, a host
// that dies inside a request, a host late for a render) are the table in tests/plugins/wrappers.
#include "tests/plugins/au/wrapper_support.h"

#include "tests/daw/daw_desktop.h"

#include <cmath>

namespace kelvarine::test {
namespace {

using json = nlohmann::json;

class AuWrapperHostLink : public ::testing::Test {
protected:
    // The gain bridge with the scripted host behaving as named.
    std::string copyWith(const std::string& behaviour) {
        json m = bridgeManifest(kGainBridge);
        m["hostAppPath"] = KELVARINE_WRAPPER_TEST_HOST;
        m["pluginName"] = behaviour;
        return makeWrapperCopy(BridgeFormat::Au, dir.path(), "Scripted" + std::to_string(++copies),
                               m);
    }
    TempDir dir;
    int copies = 0;
};

// A host that reports parameter values no float holds (the scripted host's "hostile-values":
// not a number, 1e300 and minus infinity), in its list, in a set's answer and the edits it
// reports, in the values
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
    EXPECT_EQ(v, 0.25f); // the edit the host reports and the set's answer are not numbers
    EXPECT_EQ(u->set(kAudioUnitProperty_PresentPreset, AUPreset{1, nullptr}), noErr);
    check("after a factory preset");
    ASSERT_EQ(u->setUp(48000, 64, 2, 2), noErr);
    ASSERT_EQ(u->initialize(), noErr);
    ASSERT_EQ(u->render(64, 0), noErr);
    check("after a render");
}

} // namespace
} // namespace kelvarine::test
