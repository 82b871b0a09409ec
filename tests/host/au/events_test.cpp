// What the hosted Audio Unit reports on its own, forwarded as events over the real host: edit
// gestures and value changes from its parameter listeners (changes the host made itself do
// not come back), and property changes from the main thread and from the audio thread.
#include "tests/host/au/au_host_support.h"

#include <map>

namespace kelvarine::test::auhost {
namespace {

class AuEvents : public AuHostTest {};

// The next edit event (begin, perform or end), or none.
std::optional<HostEvent> nextEdit(HostHarness& host) {
    const auto deadline = std::chrono::steady_clock::now() + kEventWait;
    while (std::chrono::steady_clock::now() < deadline) {
        auto e = host.waitForAnyEvent(std::chrono::milliseconds(100));
        if (e && (e->id == EVT_BEGIN_EDIT || e->id == EVT_PERFORM_EDIT || e->id == EVT_END_EDIT)) {
            return e;
        }
    }
    return std::nullopt;
}

TEST_F(AuEvents, GestureArrivesAsBeginPerformEndAndTheHostsOwnChangesStayQuiet) {
    ASSERT_TRUE(launchEffect());
    ASSERT_TRUE(initialize().ok());
    // The host's own changes: a request and a parameter point of a block.
    ASSERT_TRUE(host.setParam(fx::kParamGain, 0.75).ok());
    AudioBlock block = stereoBlock(32);
    block.paramChanges = {{fx::kParamMix, 3, 40}};
    ASSERT_TRUE(host.runBlock(block).done());
    // The unit's gesture on its first parameter.
    ASSERT_TRUE(host.setParam(fx::kParamTrigger, fx::kTriggerGesture).ok());

    const auto begin = nextEdit(host);
    ASSERT_TRUE(begin.has_value());
    ASSERT_EQ(begin->id, EVT_BEGIN_EDIT) << "nothing came before the gesture";
    BeginEditEvent b;
    ASSERT_TRUE(decodeRecord(begin->payload, b));
    EXPECT_EQ(b.paramId, fx::kParamGain);

    const auto perform = nextEdit(host);
    ASSERT_TRUE(perform.has_value());
    ASSERT_EQ(perform->id, EVT_PERFORM_EDIT);
    PerformEditEvent p;
    ASSERT_TRUE(decodeRecord(perform->payload, p));
    EXPECT_EQ(p.paramId, fx::kParamGain);
    EXPECT_EQ(p.value, double(fx::kGestureValue));

    const auto end = nextEdit(host);
    ASSERT_TRUE(end.has_value());
    ASSERT_EQ(end->id, EVT_END_EDIT);
    BeginEditEvent e;
    ASSERT_TRUE(decodeRecord(end->payload, e));
    EXPECT_EQ(e.paramId, fx::kParamGain);
    EXPECT_EQ(param(fx::kParamGain), double(fx::kGestureValue));
}

TEST_F(AuEvents, ChangesTheUnitAnnouncesArriveAsPerformEdits) {
    ASSERT_TRUE(launchEffect());
    ASSERT_TRUE(host.setParam(fx::kParamMix, 25).ok());
    ASSERT_TRUE(host.setParam(fx::kParamTrigger, fx::kTriggerNotifyAll).ok());
    std::map<uint32_t, double> values;
    while (values.size() < 5) { // every registered parameter, the trigger included
        const auto e = nextEdit(host);
        ASSERT_TRUE(e.has_value()) << values.size();
        ASSERT_EQ(e->id, EVT_PERFORM_EDIT);
        PerformEditEvent p;
        ASSERT_TRUE(decodeRecord(e->payload, p));
        values[p.paramId] = p.value;
    }
    EXPECT_EQ(values[fx::kParamGain], 1.0);
    EXPECT_EQ(values[fx::kParamMix], 25.0);
    EXPECT_EQ(values[fx::kParamMode], 0.0);
    EXPECT_EQ(values[fx::kParamTrigger], double(fx::kTriggerNotifyAll));
}

TEST_F(AuEvents, PropertyChangesArriveWithPropertyScopeAndElement) {
    ASSERT_TRUE(launchEffect());
    const struct {
        int trigger;
        uint32_t property;
    } cases[] = {
        {fx::kTriggerLatency, kPropertyLatency},
        {fx::kTriggerTail, kPropertyTailTime},
        {fx::kTriggerPresetChange, kPropertyPresentPreset},
        {fx::kTriggerToggleExtraParam, kPropertyParameterList},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        ASSERT_TRUE(host.setParam(fx::kParamTrigger, c.trigger).ok());
        const auto e = nextEvent(EVT_PROPERTY_CHANGED);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(propertyEvent(*e), (PropertyChangedEvent{c.property, kScopeGlobal, 0}));
    }
    // Properties the host does not listen to send nothing: a bypass change comes and goes
    // before the next latency change.
    ASSERT_TRUE(host.request(REQ_AU_SET_BYPASS, Payload().u32(1).take()).ok());
    ASSERT_TRUE(host.setParam(fx::kParamTrigger, fx::kTriggerLatency).ok());
    const auto e = nextEvent(EVT_PROPERTY_CHANGED);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(propertyEvent(*e).propertyId, kPropertyLatency);
}

// The instrument runs a trigger sent as system exclusive on the thread that delivers it: the
// audio thread. Its property event is written from there.
TEST_F(AuEvents, PropertyChangeFromTheAudioThread) {
    ASSERT_TRUE(launchSynth());
    ASSERT_TRUE(initialize().ok());
    AudioBlock block;
    block.numSamples = 32;
    block.outputBusChannels = {2, 2};
    block.events = {sysExTrigger(fx::kTriggerTail)};
    const BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.tailSeconds, fx::kTriggeredTail) << "read after the render that changed it";
    const auto e = nextEvent(EVT_PROPERTY_CHANGED);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(propertyEvent(*e), (PropertyChangedEvent{kPropertyTailTime, kScopeGlobal, 0}));
}

} // namespace
} // namespace kelvarine::test::auhost
