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

// What a unit notifies while it loads a class info or a preset the plug-in side sent (its
// values, which arrive after the load's answer, and its present preset) comes flagged as that
// load's echo; what it changes of its own afterwards does not. (An older plug-in side reads
// the events without the flags.)
TEST_F(AuEvents, ValuesTheUnitNotifiesWhileItLoadsArriveAsTheLoadsEcho) {
    ASSERT_TRUE(launchEffect());
    const HostReply get = host.request(REQ_AU_GET_CLASS_INFO);
    ASSERT_TRUE(get.ok());
    PayloadReader rd(get.payload);
    const std::vector<uint8_t> saved = rd.readBytes();
    ASSERT_TRUE(rd.ok);
    // The next value edit of count parameters (the last of each).
    auto performEdits = [&](size_t count) {
        std::map<uint32_t, AuPerformEditEvent> edits;
        while (edits.size() < count) {
            const auto e = nextEdit(host);
            if (!e.has_value() || e->id != EVT_PERFORM_EDIT) {
                ADD_FAILURE() << "after " << edits.size() << " edits";
                break;
            }
            AuPerformEditEvent p;
            EXPECT_TRUE(decodeRecord(e->payload, p)) << "a flags field follows the value";
            PerformEditEvent plain;
            EXPECT_TRUE(decodeRecord(e->payload, plain));
            EXPECT_EQ(plain.value, p.value);
            edits[p.paramId] = p;
        }
        return edits;
    };
    const struct {
        const char* what;
        uint32_t request;
        std::vector<uint8_t> payload;
    } loads[] = {
        {"class info", REQ_AU_SET_CLASS_INFO, Payload().bytes(saved).take()},
        {"preset", REQ_AU_SET_PRESENT_PRESET,
         Payload().i32(1).str(fx::kEffectPresetNames[1]).take()},
    };
    for (const auto& load : loads) {
        SCOPED_TRACE(load.what);
        ASSERT_TRUE(host.setParam(fx::kParamMix, 25).ok()); // the host's own: no event
        ASSERT_TRUE(host.request(load.request, load.payload).ok());
        const auto preset = nextEvent(EVT_PROPERTY_CHANGED);
        ASSERT_TRUE(preset.has_value());
        AuPropertyChangedEvent p;
        EXPECT_TRUE(decodeRecord(preset->payload, p));
        EXPECT_EQ(p, (AuPropertyChangedEvent{kPropertyPresentPreset, 0, 0, kAuEventEchoesLoad}));
        const auto echo = performEdits(5); // every registered parameter, the trigger included
        for (const auto& [id, edit] : echo) {
            EXPECT_EQ(edit.flags, kAuEventEchoesLoad) << id;
        }
        EXPECT_EQ(echo.at(fx::kParamMix).value, 100.0); // the load's value
    }
    // The unit changes its preset itself.
    ASSERT_TRUE(host.setParam(fx::kParamTrigger, fx::kTriggerPresetChange).ok());
    const auto preset = nextEvent(EVT_PROPERTY_CHANGED);
    ASSERT_TRUE(preset.has_value());
    AuPropertyChangedEvent p;
    EXPECT_TRUE(decodeRecord(preset->payload, p));
    EXPECT_EQ(p, (AuPropertyChangedEvent{kPropertyPresentPreset, 0, 0, 0}));
    const auto own = performEdits(5);
    for (const auto& [id, edit] : own) {
        EXPECT_EQ(edit.flags, 0u) << id;
    }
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
