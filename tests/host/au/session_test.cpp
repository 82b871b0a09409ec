// The "au" hosting session over the real host: the REQ_INIT description of each fixture,
// choosing a component by class id, load failures with their exit statuses and messages,
// unknown requests, and the ways a session ends.
#include "core/shm_region.h"
#include "tests/host/au/au_host_support.h"

#include <algorithm>
#include <atomic>

namespace kelvarine::test::auhost {
namespace {

class AuSession : public AuHostTest {};

const AuParamRecord* findParam(const AuParamList& list, uint32_t id) {
    for (const auto& p : list.params) {
        if (p.id == id) {
            return &p;
        }
    }
    return nullptr;
}

TEST_F(AuSession, EffectInitReplyDescribesBusesFormatsConfigsAndParameters) {
    ASSERT_TRUE(launchEffect());
    EXPECT_EQ(init.inputElementCount, 1u);
    EXPECT_EQ(init.outputElementCount, 1u);
    EXPECT_EQ(init.inputs, (std::vector<AuElementFormat>{{44100, 2}}));
    EXPECT_EQ(init.outputs, (std::vector<AuElementFormat>{{44100, 2}}));
    EXPECT_EQ(init.channelConfigs, (std::vector<AuChannelConfig>{{1, 1}, {2, 2}}));
    EXPECT_EQ(init.latencySeconds, fx::kDefaultLatency);
    EXPECT_EQ(init.tailSeconds, fx::kDefaultTail);
    EXPECT_EQ(init.maxFramesPerSlice, fx::kDefaultMaxFrames);
    EXPECT_TRUE(init.hasCocoaView);

    const auto& params = init.paramList.params;
    ASSERT_EQ(params.size(), 5u);
    const uint32_t order[] = {fx::kParamGain, fx::kParamMode, fx::kParamMix, fx::kParamProbe,
                              fx::kParamTrigger};
    for (size_t i = 0; i < params.size(); ++i) {
        EXPECT_EQ(params[i].id, order[i]);
    }
    // A name the caller releases, with its unit and clump.
    const AuParamRecord& gain = params[0];
    EXPECT_EQ(gain.name, "Gain");
    EXPECT_EQ(gain.unitName, "");
    EXPECT_EQ(gain.clumpId, 1u);
    EXPECT_EQ(gain.unit, 14u); // linear gain
    EXPECT_EQ(gain.minValue, 0.0);
    EXPECT_EQ(gain.maxValue, 2.0);
    EXPECT_EQ(gain.defaultValue, 1.0);
    EXPECT_EQ(gain.value, 1.0);
    EXPECT_EQ(gain.flags & (kFlagHasCFNameString | kFlagCFNameRelease),
              kFlagHasCFNameString | kFlagCFNameRelease);
    // A constant CF name with value strings.
    const AuParamRecord& mode = params[1];
    EXPECT_EQ(mode.name, "Mode");
    EXPECT_EQ(mode.unit, 1u); // indexed
    EXPECT_EQ(mode.maxValue, 2.0);
    EXPECT_NE(mode.flags & kFlagValuesHaveStrings, 0u);
    EXPECT_EQ(mode.flags & kFlagCFNameRelease, 0u);
    // The C name only.
    const AuParamRecord& mix = params[2];
    EXPECT_EQ(mix.name, "Mix");
    EXPECT_EQ(mix.flags & kFlagHasCFNameString, 0u);
    EXPECT_EQ(mix.unit, 3u); // percent
    EXPECT_EQ(mix.clumpId, 2u);
    EXPECT_EQ(mix.defaultValue, 100.0);
    EXPECT_EQ(mix.value, 100.0);
    // A unit name handed over with the name.
    const AuParamRecord& trigger = params[4];
    EXPECT_EQ(trigger.name, "Trigger");
    EXPECT_EQ(trigger.unitName, "action");
    EXPECT_EQ(trigger.unit, 26u); // custom unit
    EXPECT_EQ(trigger.maxValue, 100.0);

    // REQ_GET_PARAM_LIST gives the same list; the current value follows the unit.
    ASSERT_TRUE(host.setParam(fx::kParamGain, 0.75).ok());
    const HostReply list = host.request(REQ_GET_PARAM_LIST);
    AuParamList again;
    ASSERT_TRUE(HostHarness::decode(list, again));
    ASSERT_EQ(again.params.size(), 5u);
    EXPECT_EQ(again.params[0].value, 0.75);
    EXPECT_EQ(again.params[1], params[1]);
}

TEST_F(AuSession, InstrumentInitReplyHasNoInputsAndTwoOutputs) {
    ASSERT_TRUE(launchSynth());
    EXPECT_EQ(init.inputElementCount, 0u);
    EXPECT_TRUE(init.inputs.empty());
    EXPECT_EQ(init.outputElementCount, 2u);
    EXPECT_EQ(init.outputs, (std::vector<AuElementFormat>{{44100, 2}, {44100, 2}}));
    EXPECT_EQ(init.channelConfigs, (std::vector<AuChannelConfig>{{0, 1}, {0, 2}}));
    ASSERT_EQ(init.paramList.params.size(), 6u);
    EXPECT_EQ(init.paramList.params[0].id, fx::kParamVolume);
    EXPECT_EQ(init.paramList.params[0].name, "Volume");
    EXPECT_EQ(init.paramList.params[0].value, double(fx::kVolumeDefault));
    EXPECT_TRUE(init.hasCocoaView);
}

// The class id picks the second component of the bundle: the sparse variant, which lists no
// channel configurations, fails the maximum-frames read and has an 8-byte CocoaUI property.
TEST_F(AuSession, ClassIdSelectsAComponentThatIsNotTheFirst) {
    for (bool upper : {false, true}) {
        SCOPED_TRACE(upper);
        ASSERT_TRUE(launchEffect(
            classIdOf(fx::kEffectType, fx::kEffect2Subtype, fx::kManufacturer, upper)));
        EXPECT_TRUE(init.channelConfigs.empty()) << "none listed: a count of 0";
        EXPECT_EQ(init.maxFramesPerSlice, 4096u) << "the read fails";
        EXPECT_FALSE(init.hasCocoaView) << "a URL but no class name";
        EXPECT_EQ(init.outputs.size(), 1u);
        // The slice size is set all the same; reading it still fails.
        ASSERT_TRUE(initialize(256).ok());
        EXPECT_EQ(reinit().maxFramesPerSlice, 4096u);
        host.stop();
    }
}

TEST_F(AuSession, ClassIdThatNamesNoEntryHostsTheFirst) {
    for (const std::string& classId :
         {std::string("1_2_3"), std::string("not a class id"),
          classIdOf(fx::kEffectType, fx::kEffectSubtype, fx::kManufacturer)}) {
        SCOPED_TRACE(classId);
        ASSERT_TRUE(launchEffect(classId));
        EXPECT_EQ(init.channelConfigs.size(), 2u);
        EXPECT_EQ(init.maxFramesPerSlice, fx::kDefaultMaxFrames);
        EXPECT_TRUE(init.hasCocoaView);
        host.stop();
    }
}

TEST_F(AuSession, UnknownRequestsAnswerMinusOneWithEmptyPayload) {
    ASSERT_TRUE(launchEffect());
    std::vector<uint32_t> ids = {0, 16, 17, 28, 46, 48, 52, 54, 99, 0x3FFFFFFF};
    for (uint32_t id = 3; id <= 11; ++id) {
        ids.push_back(id);
    }
    for (uint32_t id = 21; id <= 26; ++id) {
        ids.push_back(id);
    }
    for (uint32_t id = 31; id <= 39; ++id) {
        if (id != REQ_GET_PARAM_VALUES) // answered by every host
            ids.push_back(id);
    }
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        const HostReply r = host.request(id, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
        EXPECT_TRUE(r.answered);
        EXPECT_EQ(r.status, -1);
        EXPECT_TRUE(r.payload.empty());
    }
    const auto ping = host.ping();
    EXPECT_TRUE(ping.ok());
    EXPECT_EQ(ping.payloadBytes, 0u);
}

TEST_F(AuSession, ShutdownAnswersAndExitsWithZero) {
    ASSERT_TRUE(launchEffect());
    ASSERT_TRUE(initialize().ok());
    ASSERT_TRUE(host.runBlock(stereoBlock(64)).done());
    const int status = host.shutdown();
    EXPECT_TRUE(host.shutdownReply().ok());
    EXPECT_TRUE(host.shutdownReply().payload.empty());
    EXPECT_EQ(exitCodeOf(status), 0);
}

TEST_F(AuSession, ClosedControlChannelEndsTheHost) {
    ASSERT_TRUE(launchSynth());
    ASSERT_TRUE(initialize().ok());
    EXPECT_EQ(exitCodeOf(host.closeControlAndWait()), 0);
}

TEST_F(AuSession, AnUnexpectedAudioByteIsAcknowledged) {
    ASSERT_TRUE(launchEffect());
    // 'X' is acknowledged and the loop keeps serving blocks.
    ASSERT_TRUE(host.link().audio.requestAndWait('X', kHarnessBlockTimeoutMs));
    ASSERT_TRUE(initialize().ok());
    EXPECT_TRUE(host.runBlock(stereoBlock(16)).done());
    EXPECT_TRUE(host.ping().ok());
    EXPECT_EQ(exitCodeOf(host.shutdown()), 0);
}

// Load failures end the host before anything else: status 2 when the component list cannot be
// read, 3 when the component cannot be made, each with one line on standard error.
TEST_F(AuSession, LoadFailuresExitWithTheirStatusAndMessage) {
    ShmAudioRegion region;
    std::atomic<uint64_t> counter{1};
    ASSERT_TRUE(region.createNext(kAuShmPrefix, counter));
    const struct {
        std::string bundle;
        int status;
        std::string text; // empty: the loader's text, checked loosely
    } cases[] = {
        {fx::kNoPlistBundle, 2, "Cannot read Info.plist"},
        {"KLAUNothingHere.component", 2, "Cannot read Info.plist"},
        {fx::kNoComponentsBundle, 2,
         "No AudioComponents in Info.plist (legacy .rsrc-only component)"},
        {fx::kEmptyComponentsBundle, 2,
         "No AudioComponents in Info.plist (legacy .rsrc-only component)"},
        {fx::kAllInvalidBundle, 2, "No valid AudioComponents entries with factoryFunction found"},
        {fx::kMissingFactoryBundle, 3,
         std::string("Factory function not found: ") + fx::kMissingFactoryName},
        {fx::kBadBinaryBundle, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        const ProcessResult r = runProcess({hostExecutablePath(), "--host", "3", "4", region.name,
                                            "au", fixturePath(c.bundle), "", "Broken"});
        EXPECT_EQ(r.exitStatus, c.status);
        const std::string prefix = "KelvarineHost AU: ";
        ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        if (!c.text.empty()) {
            EXPECT_EQ(r.err, prefix + c.text + "\n");
        } else {
            EXPECT_NE(r.err.find("KLAUBadBinary"), std::string::npos) << r.err;
        }
    }
}

// Through the harness a failed load shows as a host that ends before answering REQ_INIT.
TEST_F(AuSession, FailedLoadEndsTheHostBeforeInit) {
    HostHarnessOptions options;
    options.format = "au";
    options.targetPath = fixturePath(fx::kMissingFactoryBundle);
    EXPECT_FALSE(host.launch(options));
    EXPECT_EQ(host.launchFailure(), HostLaunchFailure::Init);
    EXPECT_EQ(exitCodeOf(host.lastWaitStatus()), 3);
}

TEST_F(AuSession, ParameterListGrowsWhenTheUnitAddsAParameter) {
    ASSERT_TRUE(launchEffect());
    ASSERT_TRUE(host.setParam(fx::kParamTrigger, fx::kTriggerToggleExtraParam).ok());
    AuParamList list;
    ASSERT_TRUE(HostHarness::decode(host.request(REQ_GET_PARAM_LIST), list));
    ASSERT_EQ(list.params.size(), 6u);
    const AuParamRecord* extra = findParam(list, fx::kParamExtra);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->name, "Extra");
    EXPECT_EQ(extra->value, 0.5);
}

} // namespace
} // namespace kelvarine::test::auhost
