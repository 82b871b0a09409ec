// The Audio Unit wrapper's properties that the host answers, end to end (stand-in DAW ->
// wrapper -> KelvarineHost -> fixture gain effect): factory presets and the present preset,
// value strings and the conversions between values and texts, and the plug-in's own
// announcements (latency, tail, parameter gestures) reaching the DAW's listeners on the main
// queue.
#include "tests/plugins/au/wrapper_support.h"

#include <chrono>
#include <thread>
#include <vector>

namespace kelvarine::test {
namespace {

std::string text(CFStringRef s) {
    return s ? cf::toStdString(s) : std::string("<null>");
}

// The factory presets as the DAW reads them: the array and its records' numbers and names.
struct PresetRead {
    cf::CFRef<CFArrayRef> array;
    OSStatus status = -1;
    std::vector<std::pair<SInt32, std::string>> entries() const {
        std::vector<std::pair<SInt32, std::string>> out;
        for (CFIndex i = 0; array && i < CFArrayGetCount(array.get()); ++i) {
            auto* p = static_cast<const AUPreset*>(CFArrayGetValueAtIndex(array.get(), i));
            out.emplace_back(p->presetNumber, text(p->presetName));
        }
        return out;
    }
};

PresetRead factoryPresets(daw::AuDawUnit& u) {
    PresetRead r;
    CFArrayRef array = nullptr;
    r.status = u.get(kAudioUnitProperty_FactoryPresets, array);
    r.array.reset(r.status == noErr ? array : nullptr);
    return r;
}

TEST(AuWrapperProperties, FactoryPresetsStayReadableAndThePresentPresetReachesThePlugIn) {
    auto u = openGain();
    ASSERT_TRUE(u);
    const std::vector<std::pair<SInt32, std::string>> expected = {{0, fx::kEffectPresetNames[0]},
                                                                  {1, fx::kEffectPresetNames[1]},
                                                                  {2, fx::kEffectPresetNames[2]}};
    PresetRead first = factoryPresets(*u);
    ASSERT_EQ(first.status, noErr);
    EXPECT_EQ(first.entries(), expected);
    // A second read makes new records; the DAW may still hold the first array.
    PresetRead second = factoryPresets(*u);
    ASSERT_EQ(second.status, noErr);
    EXPECT_EQ(second.entries(), expected);
    EXPECT_EQ(first.entries(), expected);

    // Nothing chosen by the DAW yet.
    AUPreset present{};
    ASSERT_EQ(u->get(kAudioUnitProperty_PresentPreset, present), noErr);
    EXPECT_EQ(present.presetNumber, -1);
    EXPECT_EQ(present.presetName, nullptr);

    u->listen({kAudioUnitProperty_PresentPreset});
    ASSERT_EQ(u->listenToParameters(), noErr);
    auto* chosen = static_cast<const AUPreset*>(CFArrayGetValueAtIndex(first.array.get(), 1));
    ASSERT_EQ(u->set(kAudioUnitProperty_PresentPreset, *chosen), noErr);
    // Before the set returns the wrapper holds the preset's values (nothing drained yet).
    AudioUnitParameterValue atOnce = 0;
    ASSERT_EQ(AudioUnitGetParameter(u->unit(), fx::kParamGain, kAudioUnitScope_Global, 0, &atOnce),
              noErr);
    EXPECT_EQ(atOnce, 0.5f);
    EXPECT_GE(u->noteCount(kAudioUnitProperty_PresentPreset), 1u);
    ASSERT_EQ(u->get(kAudioUnitProperty_PresentPreset, present), noErr);
    EXPECT_EQ(present.presetNumber, 1);
    EXPECT_EQ(text(present.presetName), fx::kEffectPresetNames[1]);
    if (present.presetName) {
        CFRelease(present.presetName); // retained for the caller
    }
    // The plug-in took the preset's values, and its announcements bring them to the DAW.
    EXPECT_EQ(fixtureValue(*u, "Gain"), 0.5);
    EXPECT_EQ(fixtureValue(*u, "Mode"), 1.0);
    ASSERT_TRUE(drainUntil([&] {
        for (const auto& n : u->parameterNotes()) {
            if (n.parameter == fx::kParamGain && n.value == 0.5f) {
                return true;
            }
        }
        return false;
    }));
    AudioUnitParameterValue gain = 0;
    ASSERT_EQ(AudioUnitGetParameter(u->unit(), fx::kParamGain, kAudioUnitScope_Global, 0, &gain),
              noErr);
    EXPECT_EQ(gain, 0.5f);
    ASSERT_EQ(u->setUp(48000, 512, 2, 2), noErr);
    ASSERT_EQ(u->initialize(), noErr);
    u->layOutBuffers(32, 2, 2);
    for (auto& c : u->inputs) {
        std::fill(c.begin(), c.end(), 0.5f);
    }
    ASSERT_EQ(u->render(32, 0), noErr);
    EXPECT_FLOAT_EQ(u->outputs[0][3], 0.5f * 0.5f * fx::kModeFactor[1]);

    // A preset without a name.
    const AUPreset unnamed{-7, nullptr};
    ASSERT_EQ(u->set(kAudioUnitProperty_PresentPreset, unnamed), noErr);
    ASSERT_EQ(u->get(kAudioUnitProperty_PresentPreset, present), noErr);
    EXPECT_EQ(present.presetNumber, -7);
    EXPECT_EQ(present.presetName, nullptr);
    EXPECT_EQ(AudioUnitSetProperty(u->unit(), kAudioUnitProperty_PresentPreset,
                                   kAudioUnitScope_Global, 0, &unnamed, 8),
              kAudioUnitErr_InvalidPropertyValue);
}

TEST(AuWrapperProperties, ValueStringsAndConversionsComeFromThePlugIn) {
    auto u = openGain();
    ASSERT_TRUE(u);
    // Value strings of an indexed parameter; none for a continuous one or an unknown id.
    CFArrayRef strings = nullptr;
    ASSERT_EQ(u->get(kAudioUnitProperty_ParameterValueStrings, strings, kAudioUnitScope_Global,
                     fx::kParamMode),
              noErr);
    cf::CFRef<CFArrayRef> owned(strings);
    ASSERT_EQ(CFArrayGetCount(strings), 3);
    for (CFIndex i = 0; i < 3; ++i) {
        EXPECT_EQ(text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(strings, i))),
                  std::vector<std::string>({"Clean", "Warm", "Hot"})[size_t(i)]);
    }
    for (AudioUnitElement id : {fx::kParamGain, 99u}) {
        CFArrayRef none = nullptr;
        EXPECT_EQ(
            u->get(kAudioUnitProperty_ParameterValueStrings, none, kAudioUnitScope_Global, id),
            kAudioUnitErr_InvalidProperty)
            << id;
    }

    // Value to text: the given value, or the present one when the DAW gives none.
    ASSERT_EQ(AudioUnitSetParameter(u->unit(), fx::kParamGain, kAudioUnitScope_Global, 0, 1.5f, 0),
              noErr);
    struct ToText {
        AudioUnitParameterID id;
        bool withValue;
        AudioUnitParameterValue value;
        OSStatus status;
        const char* text;
    };
    for (const ToText& c : std::vector<ToText>{
             {fx::kParamMode, true, 2.0f, noErr, "Hot"},
             {fx::kParamGain, true, 0.25f, noErr, "0.25"},
             {fx::kParamGain, false, 0.0f, noErr, "1.50"},
             {99, true, 1.0f, kAudioUnitErr_InvalidProperty, nullptr},
         }) {
        SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.value));
        AudioUnitParameterStringFromValue r{c.id, c.withValue ? &c.value : nullptr, nullptr};
        ASSERT_EQ(u->get(kAudioUnitProperty_ParameterStringFromValue, r), c.status);
        if (c.text == nullptr) {
            continue;
        }
        cf::CFRef<CFStringRef> s(r.outString);
        EXPECT_EQ(text(s.get()), c.text);
    }
    // Text to value.
    struct ToValue {
        AudioUnitParameterID id;
        const char* text;
        OSStatus status;
        AudioUnitParameterValue value;
    };
    for (const ToValue& c : std::vector<ToValue>{
             {fx::kParamMode, "Warm", noErr, 1.0f},
             {fx::kParamGain, "1.25", noErr, 1.25f},
             {fx::kParamGain, "loud", kAudioUnitErr_InvalidProperty, 0.0f},
             {fx::kParamMix, nullptr, kAudioUnitErr_InvalidProperty, 0.0f}, // empty text
         }) {
        SCOPED_TRACE(c.text ? c.text : "<null>");
        cf::CFRef<CFStringRef> s(c.text ? cf::makeString(c.text) : nullptr);
        AudioUnitParameterValueFromString r{c.id, s.get(), -1.0f};
        ASSERT_EQ(u->get(kAudioUnitProperty_ParameterValueFromString, r), c.status);
        if (c.status == noErr) {
            EXPECT_FLOAT_EQ(r.outValue, c.value);
        }
    }
    // Records too small for the conversion.
    UInt32 small = 8;
    AudioUnitParameterStringFromValue r{};
    EXPECT_EQ(AudioUnitGetProperty(u->unit(), kAudioUnitProperty_ParameterStringFromValue,
                                   kAudioUnitScope_Global, 0, &r, &small),
              kAudioUnitErr_InvalidPropertyValue);
}

TEST(AuWrapperProperties, ThePlugInsAnnouncementsReachTheDawsListenersOnTheMainQueue) {
    auto u = openGain();
    ASSERT_TRUE(u);
    u->listen({kAudioUnitProperty_Latency, kAudioUnitProperty_TailTime});
    ASSERT_EQ(u->listenToParameters(), noErr);
    ASSERT_EQ(u->setUp(48000, 512, 2, 2), noErr);
    ASSERT_EQ(u->initialize(), noErr);
    u->layOutBuffers(64, 2, 2);
    // Triggers set while the unit renders travel with the next block.
    for (int trigger : {fx::kTriggerLatency, fx::kTriggerTail, fx::kTriggerGesture}) {
        ASSERT_EQ(AudioUnitSetParameter(u->unit(), fx::kParamTrigger, kAudioUnitScope_Global, 0,
                                        float(trigger), 0),
                  noErr);
    }
    ASSERT_EQ(u->render(64, 0), noErr);
    ASSERT_TRUE(drainUntil([&] {
        return u->noteCount(kAudioUnitProperty_Latency) >= 1 &&
               u->noteCount(kAudioUnitProperty_TailTime) >= 1 && u->parameterNotes().size() >= 3;
    }));
    for (const auto& n : u->notes()) {
        EXPECT_TRUE(n.mainThread);
        EXPECT_EQ(n.scope, kAudioUnitScope_Global);
        EXPECT_EQ(n.element, 0u);
    }
    // The gesture, in order, with the value the plug-in chose.
    std::vector<daw::AuParameterNote> gesture;
    for (const auto& n : u->parameterNotes()) {
        if (n.parameter == fx::kParamGain) {
            gesture.push_back(n);
        }
    }
    ASSERT_EQ(gesture.size(), 3u);
    EXPECT_EQ(gesture[0].type, kAudioUnitEvent_BeginParameterChangeGesture);
    EXPECT_EQ(gesture[1].type, kAudioUnitEvent_ParameterValueChange);
    EXPECT_EQ(gesture[1].value, fx::kGestureValue);
    EXPECT_EQ(gesture[2].type, kAudioUnitEvent_EndParameterChangeGesture);
    // Latency and tail as the next block reports them.
    ASSERT_EQ(u->render(64, 64), noErr);
    Float64 latency = 0, tail = 0;
    ASSERT_EQ(u->get(kAudioUnitProperty_Latency, latency), noErr);
    ASSERT_EQ(u->get(kAudioUnitProperty_TailTime, tail), noErr);
    EXPECT_DOUBLE_EQ(latency, fx::kTriggeredLatency);
    EXPECT_DOUBLE_EQ(tail, fx::kTriggeredTail);
}

// A listener that counts its calls.
void countCall(void* count, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
    ++*static_cast<int*>(count);
}

TEST(AuWrapperProperties, AnAnnouncementStillQueuedWhenTheUnitClosesIsDropped) {
    auto u = openGain();
    ASSERT_TRUE(u);
    int calls = 0;
    ASSERT_EQ(
        AudioUnitAddPropertyListener(u->unit(), kAudioUnitProperty_Latency, &countCall, &calls),
        noErr);
    ASSERT_EQ(u->setUp(48000, 512, 2, 2), noErr);
    ASSERT_EQ(u->initialize(), noErr);
    ASSERT_EQ(AudioUnitSetParameter(u->unit(), fx::kParamTrigger, kAudioUnitScope_Global, 0,
                                    float(fx::kTriggerLatency), 0),
              noErr);
    u->layOutBuffers(64, 2, 2);
    ASSERT_EQ(u->render(64, 0), noErr);
    // The host's notice waits on the main queue (not run) while the DAW closes the unit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dispatch::MainQueue::shared().pendingCount() == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(dispatch::MainQueue::shared().pendingCount(), 0u);
    u.reset();
    EXPECT_GT(dispatch::MainQueue::shared().drainUntilIdle(), 0u);
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace kelvarine::test
