// Parameter and event listeners delivering on the main queue: gestures and value changes
// from the unit, the sender left out of its own notifications, merging within the interval,
// property changes, "every parameter" notifications and disposal.
#include "tests/platform/audiounit/au_test_util.h"

#include "platform/corefoundation/core_foundation.h"
#include "platform/dispatch/main_queue.h"

#include <chrono>

using namespace kelvarine::test::au;
using kelvarine::dispatch::MainQueue;
using namespace std::chrono_literals;

namespace {

// Drives listeners from two sides, through changes the unit reports by itself and through host
// calls such as AUParameterSet, and checks what arrives once the main queue runs. Each test makes
// a listener whose block appends a Heard to a local log, registers the events it wants, causes
// changes and then runs the queue. The block holds the log by reference, so the log has to outlive
// the last delivery. Nothing arrives without a drain, and a listener with a non-zero interval also
// needs the queue clock moved on, which deliver() does.
struct Heard {
    AudioUnitEventType type;
    AudioUnitParameterID id; // property id for property changes
    // Stored as the block received it; for property changes the tests do not compare it.
    float value;
    // The object given at registration, which tells two registrations of one listener apart.
    void* object;
};

class ListenerTest : public ::testing::Test {
protected:
    // The main queue is shared by the whole process, so work left by an earlier test runs here and
    // not in the middle of the next one.
    void SetUp() override { MainQueue::shared().drainUntilIdle(); }

    // The one length serves as both the notification interval and the value change granularity.
    // The default of 0.01 s is 10 ms, well inside the 50 ms that deliver() lets pass. With 0 a
    // plain drain is enough.
    AUEventListenerRef makeListener(std::vector<Heard>& log, Float32 seconds = 0.01f) {
        AUEventListenerRef l = nullptr;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(
            AUEventListenerCreateWithDispatchQueue(
                &l, seconds, seconds, kelvarine::dispatch::dispatch_get_main_queue(),
                [&log](void* object, const AudioUnitEvent* e, UInt64, AudioUnitParameterValue v) {
                    EXPECT_TRUE(kelvarine::dispatch::isMainThread());
                    // mArgument is a union, so the event type has to be checked before either
                    // member is read.
                    const AudioUnitParameterID id = e->mEventType == kAudioUnitEvent_PropertyChange
                                                        ? e->mArgument.mProperty.mPropertyID
                                                        : e->mArgument.mParameter.mParameterID;
                    log.push_back({e->mEventType, id, v, object});
                }),
            noErr);
        return l;
    }

    // Makes three registrations for one parameter, all with the same object. ASSERT_EQ leaves only
    // this helper when it fails, so the calling test goes on.
    static void listen(AUEventListenerRef l, AudioUnit unit, AudioUnitParameterID id,
                       void* object = nullptr) {
        for (AudioUnitEventType type :
             {kAudioUnitEvent_ParameterValueChange, kAudioUnitEvent_BeginParameterChangeGesture,
              kAudioUnitEvent_EndParameterChangeGesture}) {
            AudioUnitEvent e{};
            e.mEventType = type;
            e.mArgument.mParameter = {unit, id, kAudioUnitScope_Global, 0};
            ASSERT_EQ(AUEventListenerAddEventType(l, object, &e), noErr);
        }
    }

    // Lets the listener's interval pass in queue time and runs what is due.
    static void deliver() {
        // The clock moves first, so that the 10 ms interval is over when the drain looks for due
        // work. Draining first would find nothing to deliver.
        MainQueue::shared().advanceClock(50ms);
        MainQueue::shared().drainUntilIdle();
    }
};

// Only the trigger parameter is set, yet the log holds events for gain, because the trigger makes
// the unit report a whole gesture on it. The trigger itself is not registered, so the count is 3
// and not 4.
TEST_F(ListenerTest, DeliversGesturesAndValueChangesOnTheMainQueueInOrder) {
    Unit u(effectComponent());
    std::vector<Heard> log;
    AUEventListenerRef l = makeListener(log);
    listen(l, u.get(), fx::kParamGain);
    AudioUnitSetParameter(u.get(), fx::kParamTrigger, kAudioUnitScope_Global, 0,
                          fx::kTriggerGesture, 0);
    EXPECT_TRUE(log.empty()); // nothing before the queue runs
    MainQueue::shared().drainUntilIdle();
    EXPECT_TRUE(log.empty()); // nor before the interval has passed
    deliver();
    // Fatal on purpose, since the lines below index the log.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].type, kAudioUnitEvent_BeginParameterChangeGesture);
    EXPECT_EQ(log[1].type, kAudioUnitEvent_ParameterValueChange);
    EXPECT_EQ(log[1].id, fx::kParamGain);
    EXPECT_EQ(log[1].value, fx::kGestureValue);
    EXPECT_EQ(log[2].type, kAudioUnitEvent_EndParameterChangeGesture);
    EXPECT_EQ(AUListenerDispose(l), noErr);
}

// Both listeners register for the same parameter, so the difference between their logs comes from
// who sent the change.
TEST_F(ListenerTest, LeavesTheSenderOutAndMergesValueChangesWithinTheInterval) {
    Unit u(effectComponent());
    std::vector<Heard> sender, other;
    AUEventListenerRef a = makeListener(sender);
    AUEventListenerRef b = makeListener(other);
    listen(a, u.get(), fx::kParamGain);
    listen(b, u.get(), fx::kParamGain);
    const AudioUnitParameter gain{u.get(), fx::kParamGain, kAudioUnitScope_Global, 0};
    // Names listener a with a null object as the sender, which is exactly how listen() registered
    // it, so that registration is skipped. The clock stands still between the two sets, which puts
    // 0.3 and 0.6 in one interval.
    ASSERT_EQ(AUParameterSet(a, nullptr, &gain, 0.3f, 0), noErr);
    ASSERT_EQ(AUParameterSet(a, nullptr, &gain, 0.6f, 0), noErr);
    // The unit holds the new value as soon as the set returns; only the notification waits for the
    // queue.
    EXPECT_EQ(u.param(fx::kParamGain), 0.6f);
    deliver();
    EXPECT_TRUE(sender.empty());
    ASSERT_EQ(other.size(), 1u); // the two sets merged into the latest value
    EXPECT_EQ(other[0].value, 0.6f);

    // A failed set notifies nobody.
    const AudioUnitParameter unknown{u.get(), 99, kAudioUnitScope_Global, 0};
    EXPECT_EQ(AUParameterSet(a, nullptr, &unknown, 1, 0), kAudioUnitErr_InvalidParameter);
    // A notification without sender reaches both, with the value read from the unit.
    ASSERT_EQ(AUParameterListenerNotify(nullptr, nullptr, &gain), noErr);
    deliver();
    // The first entry in this log shows that a's registration works, so the empty log above came
    // from a being the sender.
    ASSERT_EQ(sender.size(), 1u);
    EXPECT_EQ(sender[0].value, 0.6f);
    // One merged change from before plus this notification makes 2.
    EXPECT_EQ(other.size(), 2u);
    AUListenerDispose(a);
    AUListenerDispose(b);
}

// The sender is the pair of listener and object. One listener registers twice for the same
// parameter here, and only the registration with the sending object stays quiet.
TEST_F(ListenerTest, SendingObjectOnlyLeavesOutThatRegistration) {
    Unit u(effectComponent());
    std::vector<Heard> log;
    AUEventListenerRef l = makeListener(log);
    // Only the addresses matter, as two distinct objects.
    int first = 0, second = 0;
    listen(l, u.get(), fx::kParamMix, &first);
    listen(l, u.get(), fx::kParamMix, &second);
    const AudioUnitParameter mix{u.get(), fx::kParamMix, kAudioUnitScope_Global, 0};
    ASSERT_EQ(AUParameterSet(l, &first, &mix, 10, 0), noErr);
    deliver();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].object, &second);
    AUListenerDispose(l);
}

// Neither parameter is set directly, so both entries come from choosing preset 2. The values are
// those the preset gives, 1.5 for gain and 50 for mix, and gain is expected first.
TEST_F(ListenerTest, RestoringStateNotifiesEveryParameter) {
    Unit u(effectComponent());
    std::vector<Heard> log;
    AUEventListenerRef l = makeListener(log);
    listen(l, u.get(), fx::kParamGain);
    listen(l, u.get(), fx::kParamMix);
    ASSERT_EQ(u.set(kAudioUnitProperty_PresentPreset, AUPreset{2, nullptr}), noErr);
    deliver();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].id, fx::kParamGain);
    EXPECT_EQ(log[0].value, 1.5f);
    EXPECT_EQ(log[1].id, fx::kParamMix);
    EXPECT_EQ(log[1].value, 50.0f);
    AUListenerDispose(l);
}

TEST_F(ListenerTest, PropertyChangeRegistrationsListenToTheUnit) {
    Unit u(effectComponent());
    std::vector<Heard> log;
    // With an interval of 0 the drains below deliver without moving the clock.
    AUEventListenerRef l = makeListener(log, 0);
    AudioUnitEvent e{};
    e.mEventType = kAudioUnitEvent_PropertyChange;
    // The same event is used to register, to notify by hand and to remove, so all three name the
    // same unit, property, scope and element.
    e.mArgument.mProperty = {u.get(), kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0};
    ASSERT_EQ(AUEventListenerAddEventType(l, nullptr, &e), noErr);
    // The trigger makes the unit itself report a tail time change, so this entry takes the path
    // from the unit to the listener.
    AudioUnitSetParameter(u.get(), fx::kParamTrigger, kAudioUnitScope_Global, 0, fx::kTriggerTail,
                          0);
    AudioUnitSetParameter(u.get(), fx::kParamTrigger, kAudioUnitScope_Global, 0,
                          fx::kTriggerLatency, 0); // not registered
    MainQueue::shared().drainUntilIdle();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, kAudioUnitEvent_PropertyChange);
    EXPECT_EQ(log[0].id, kAudioUnitProperty_TailTime);
    // Property changes are never merged.
    AUEventListenerNotify(nullptr, nullptr, &e);
    AUEventListenerNotify(nullptr, nullptr, &e);
    MainQueue::shared().drainUntilIdle();
    // 1 entry from the trigger plus 2 identical notifications makes 3; merging would have left 2.
    EXPECT_EQ(log.size(), 3u);

    // Removal names the event and object used at registration. The same trigger that gave an entry
    // before now leaves the count at 3.
    ASSERT_EQ(AUEventListenerRemoveEventType(l, nullptr, &e), noErr);
    AudioUnitSetParameter(u.get(), fx::kParamTrigger, kAudioUnitScope_Global, 0, fx::kTriggerTail,
                          0);
    MainQueue::shared().drainUntilIdle();
    EXPECT_EQ(log.size(), 3u);
    AUListenerDispose(l);
}

TEST_F(ListenerTest, DisposalDropsQueuedNotifications) {
    Unit u(effectComponent());
    std::vector<Heard> log;
    AUEventListenerRef l = makeListener(log);
    listen(l, u.get(), fx::kParamGain);
    AudioUnitEvent property{};
    property.mEventType = kAudioUnitEvent_PropertyChange;
    property.mArgument.mProperty = {u.get(), kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0};
    // Gives the unit a property registration for this listener, which the second half of the test
    // needs disposal to take away.
    ASSERT_EQ(AUEventListenerAddEventType(l, nullptr, &property), noErr);
    const AudioUnitParameter gain{u.get(), fx::kParamGain, kAudioUnitScope_Global, 0};
    // Queued but not yet due, because the default interval has not passed.
    AUParameterListenerNotify(nullptr, nullptr, &gain);
    // Disposal comes before deliver(), so the queued notification would reach the block below if
    // it were still alive.
    ASSERT_EQ(AUListenerDispose(l), noErr);
    deliver();
    EXPECT_TRUE(log.empty());
    // The unit no longer calls the disposed listener's property registration.
    AudioUnitSetParameter(u.get(), fx::kParamTrigger, kAudioUnitScope_Global, 0,
                          fx::kTriggerLatency, 0);
    deliver();
    EXPECT_TRUE(log.empty());
}

// The gesture that gave three events to an event listener gives one here, since the begin and end
// have no place in a parameter listener.
TEST_F(ListenerTest, ParameterListenersHearValueChangesOnly) {
    Unit u(synthComponent());
    std::vector<std::pair<AudioUnitParameterID, float>> log;
    AUParameterListenerRef l = nullptr;
    ASSERT_EQ(AUListenerCreateWithDispatchQueue(
                  &l, 0, kelvarine::dispatch::dispatch_get_main_queue(),
                  [&log](void*, const AudioUnitParameter* p, AudioUnitParameterValue v) {
                      log.emplace_back(p->mParameterID, v);
                  }),
              noErr);
    // A wildcard registration. The block still receives the id of the parameter that changed,
    // which is how the check for volume below can work.
    const AudioUnitParameter any{u.get(), kAUParameterListener_AnyParameter, kAudioUnitScope_Global,
                                 0};
    ASSERT_EQ(AUListenerAddParameter(l, nullptr, &any), noErr);
    AudioUnitSetParameter(u.get(), fx::kParamTrigger, kAudioUnitScope_Global, 0,
                          fx::kTriggerGesture, 0);
    MainQueue::shared().drainUntilIdle();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].first, fx::kParamVolume);
    EXPECT_EQ(log[0].second, fx::kGestureValue);
    // The wildcard is removed as it was added, by the same wildcard parameter and object.
    EXPECT_EQ(AUListenerRemoveParameter(l, nullptr, &any), noErr);
    AUListenerDispose(l);
    // Creation without a queue and without a block is refused with a parameter error.
    EXPECT_EQ(AUListenerCreateWithDispatchQueue(&l, 0, nullptr, {}), kAudio_ParamError);
}

} // namespace
