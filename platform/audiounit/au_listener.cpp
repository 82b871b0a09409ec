// Parameter and event listeners: registrations, notifications and delivery on the
// listener's dispatch queue.
#include "platform/audiounit/au_listener.h"

#include "platform/audiounit/audio_component.h"
#include "platform/darwin/thread_policy.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

using kelvarine::dispatch::Clock;
using kelvarine::dispatch::Duration;
using kelvarine::dispatch::MainQueue;

namespace {

// Carries parameter changes, edit gestures and property changes from the thread that reports them
// to listener blocks running on a dispatch queue. A notify call snapshots the global listener
// list, matches the event against each listener's registrations, appends a Pending entry and
// schedules one delivery, which later drains the batch. A unit's own property changes enter
// through a trampoline that finds the registration by a numeric cookie. The global lock guards the
// list and the cookies, each listener's lock guards its own queue, and the two are never held
// together. Units and blocks are called with neither held.
struct Registration {
    void* object = nullptr;
    AudioUnitEvent event{};
    UInt64 cookie = 0; // property registrations: the key of their unit property listener
};

// One queued notification, holding its own copy of the event so that it outlives the caller's
// structure. The object is the one given at registration, which the block gets back, not the
// sending object.
struct Pending {
    void* object = nullptr;
    AudioUnitEvent event{};
    UInt64 hostTime = 0;
    AudioUnitParameterValue value = 0;
};

// Shared by the public handle, the global list and any delivery waiting on the queue, so it
// outlives the handle when a delivery is still to run. The blocks, queue and two durations are set
// before the state is published and only read afterwards, so they need no lock.
struct ListenerState : std::enable_shared_from_this<ListenerState> {
    std::mutex mutex;
    // Written under the mutex, but atomic because the delivery loop reads it between blocks
    // without the lock.
    std::atomic<bool> disposed{false};
    AUParameterListenerBlock parameterBlock;
    AUEventListenerBlock eventBlock;
    MainQueue* queue = nullptr;
    Duration granularity{0};
    Duration interval{0};
    std::vector<Registration> registrations;
    std::vector<Pending> pending;
    // True from the moment a delivery is put on the queue until it starts, so at most one is
    // waiting for each listener.
    bool scheduled = false;
    // Tells whether lastDelivery holds a real time; until then the interval does not apply and the
    // first delivery waits for the granularity alone.
    bool delivered = false;
    Clock::time_point lastDelivery{};

    void deliver();
    void scheduleLocked();
};

} // namespace

// The opaque handle given to callers. It only holds a reference to the state, so disposing can
// free it at once while a queued delivery keeps the state alive.
struct AUListenerBase {
    std::shared_ptr<ListenerState> state;
};

namespace {

// A property registration as its unit property listener sees it.
struct Cookie {
    // Weak, so that a cookie still in the map does not keep a listener's state alive.
    std::weak_ptr<ListenerState> listener;
    void* object = nullptr;
    AudioUnitEvent event{};
};

struct Globals {
    std::mutex mutex;
    std::vector<std::shared_ptr<ListenerState>> listeners;
    std::unordered_map<UInt64, Cookie> cookies;
    // Starts at 1 because a cookie of 0 in a Registration means that no unit property listener
    // belongs to it.
    UInt64 nextCookie = 1;
};

// Allocated once and never destroyed, so listeners can still be used while static objects are torn
// down at exit.
Globals& globals() {
    static auto* g = new Globals();
    return *g;
}

// The host time of a notification: mach_absolute_time's, so that a listener can compare it
// with times it takes itself.
UInt64 hostTimeNow() {
    return UInt64(kelvarine::darwin::mach_absolute_time());
}

// Zero, negative, infinite and NaN inputs all give 0, meaning no delay; the negated comparison is
// what catches NaN. Longer times are capped at one hour before the cast, so 7200 seconds becomes
// 3600 and a huge value cannot overflow the duration.
Duration secondsToDuration(Float32 seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) {
        return Duration(0);
    }
    return std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(std::min<double>(seconds, 3600.0)));
}

bool sameParameter(const AudioUnitParameter& a, const AudioUnitParameter& b) {
    return a.mAudioUnit == b.mAudioUnit && a.mParameterID == b.mParameterID &&
           a.mScope == b.mScope && a.mElement == b.mElement;
}

bool sameProperty(const AudioUnitProperty& a, const AudioUnitProperty& b) {
    return a.mAudioUnit == b.mAudioUnit && a.mPropertyID == b.mPropertyID && a.mScope == b.mScope &&
           a.mElement == b.mElement;
}

// Tells which member of the event's union is in use: mParameter when true, mProperty otherwise.
// Check it before reading mArgument.
bool isParameterEvent(AudioUnitEventType type) {
    return type == kAudioUnitEvent_ParameterValueChange ||
           type == kAudioUnitEvent_BeginParameterChangeGesture ||
           type == kAudioUnitEvent_EndParameterChangeGesture;
}

// Identity for duplicate checks and removal. The any-parameter id is compared literally here,
// unlike in coversParameter: a registration for any parameter is not removed by naming parameter
// 5.
bool sameRegistration(const Registration& r, void* object, const AudioUnitEvent& e) {
    if (r.object != object || r.event.mEventType != e.mEventType) {
        return false;
    }
    return isParameterEvent(e.mEventType)
               ? sameParameter(r.event.mArgument.mParameter, e.mArgument.mParameter)
               : sameProperty(r.event.mArgument.mProperty, e.mArgument.mProperty);
}

// Whether a parameter registration covers a notified parameter (either may name every
// parameter of the unit).
bool coversParameter(const AudioUnitParameter& reg, const AudioUnitParameter& p) {
    return reg.mAudioUnit == p.mAudioUnit && reg.mScope == p.mScope && reg.mElement == p.mElement &&
           (reg.mParameterID == p.mParameterID ||
            reg.mParameterID == kAUParameterListener_AnyParameter ||
            p.mParameterID == kAUParameterListener_AnyParameter);
}

// Call with the mutex held and after queuing. While a delivery is waiting this does nothing,
// because that delivery will take the new entries too.
void ListenerState::scheduleLocked() {
    if (scheduled || pending.empty()) {
        return;
    }
    scheduled = true;
    // The later of the two limits wins. With granularity 0.01 s, interval 0.1 s and the last
    // delivery at 1.00 s, a notification at 1.03 s is due at 1.10 s, while one at 1.50 s is due at
    // 1.51 s.
    Clock::time_point due = queue->now() + granularity;
    if (delivered) {
        due = std::max(due, lastDelivery + interval);
    }
    // The closure owns a reference to the state, so the listener can be disposed before the
    // delivery runs; deliver then finds the flag set and leaves.
    queue->at(due, [self = shared_from_this()] { self->deliver(); });
}

void ListenerState::deliver() {
    std::vector<Pending> batch;
    {
        std::lock_guard lock(mutex);
        // Cleared before the blocks run, so that a notification sent from inside a block, or from
        // another thread meanwhile, schedules a new delivery instead of being left in the queue.
        scheduled = false;
        if (disposed) {
            pending.clear();
            return;
        }
        // Taking the batch under the lock and calling the blocks outside it lets a block notify,
        // add registrations or dispose its own listener without deadlock.
        batch.swap(pending);
        delivered = true;
        lastDelivery = queue->now();
    }
    for (const Pending& p : batch) {
        // Checked before each entry, so a dispose from an earlier block or another thread drops
        // the rest of the batch.
        if (disposed) {
            return;
        }
        if (eventBlock) {
            // A listener has one of the two blocks. One created with a parameter block can still
            // be registered for gestures or properties, since both handle types are the same, but
            // those events are dropped here.
            eventBlock(p.object, &p.event, p.hostTime, p.value);
        } else if (parameterBlock && p.event.mEventType == kAudioUnitEvent_ParameterValueChange) {
            parameterBlock(p.object, &p.event.mArgument.mParameter, p.value);
        }
    }
}

// Appends a notification, merging a value change into a queued value change of the same
// parameter when nothing else about that parameter was queued after it.
void enqueueLocked(ListenerState& l, const Pending& p) {
    if (p.event.mEventType == kAudioUnitEvent_ParameterValueChange) {
        // Searches from the newest entry back, skipping other objects and parameters. With A=0.2,
        // B=0.3 queued, a new A=0.5 updates the first entry, which keeps its place ahead of B.
        for (auto it = l.pending.rbegin(); it != l.pending.rend(); ++it) {
            if (it->object != p.object || !isParameterEvent(it->event.mEventType) ||
                !sameParameter(it->event.mArgument.mParameter, p.event.mArgument.mParameter)) {
                continue;
            }
            if (it->event.mEventType == kAudioUnitEvent_ParameterValueChange) {
                it->value = p.value;
                it->hostTime = p.hostTime;
                return;
            }
            // A gesture on the same parameter ends the search, so value, end gesture, value stays
            // three entries and the block sees each value on its own side of the gesture.
            break;
        }
    }
    l.pending.push_back(p);
}

bool excluded(const ListenerState& l, void* regObject, AUListenerBase* sendingListener,
              void* sendingObject);

// Copies the shared pointers so that callers can lock each listener in turn after the global lock
// is released; a listener disposed meanwhile stays valid memory and is recognised by its flag.
std::vector<std::shared_ptr<ListenerState>> snapshotListeners() {
    auto& g = globals();
    std::lock_guard lock(g.mutex);
    return g.listeners;
}

// Queues a parameter event (value change or gesture) on every listener that covers it.
// `knownValue` is used for value changes when given; otherwise each parameter's value is read
// from the unit.
void notifyParameterEvent(AUListenerBase* sendingListener, void* sendingObject,
                          AudioUnitEventType type, const AudioUnitParameter& param,
                          const AudioUnitParameterValue* knownValue) {
    struct Match {
        std::shared_ptr<ListenerState> listener;
        void* object;
        AudioUnitParameter param;
    };
    // Matches are gathered first and queued in a second pass, because reading a value calls into
    // the unit, which must not happen under a listener's lock.
    std::vector<Match> matches;
    for (const auto& l : snapshotListeners()) {
        std::lock_guard lock(l->mutex);
        if (l->disposed) {
            continue;
        }
        for (const auto& r : l->registrations) {
            if (r.event.mEventType != type ||
                !coversParameter(r.event.mArgument.mParameter, param) ||
                excluded(*l, r.object, sendingListener, sendingObject)) {
                continue;
            }
            AudioUnitParameter concrete = param;
            // A notification for any parameter is narrowed to the id the registration names: a
            // listener on parameter 7 gets 7 and its value. If both sides name any parameter, the
            // id stays as it is.
            if (concrete.mParameterID == kAUParameterListener_AnyParameter) {
                concrete.mParameterID = r.event.mArgument.mParameter.mParameterID;
            }
            matches.push_back({l, r.object, concrete});
        }
    }
    if (matches.empty()) {
        return;
    }
    const UInt64 now = hostTimeNow();
    // Keyed by id alone, which is enough because each match has the notified unit, scope and
    // element. Three listeners on parameter 7 cause one read and get the same value.
    std::unordered_map<AudioUnitParameterID, AudioUnitParameterValue> values;
    for (auto& m : matches) {
        Pending p;
        p.object = m.object;
        p.event.mEventType = type;
        p.event.mArgument.mParameter = m.param;
        p.hostTime = now;
        if (type == kAudioUnitEvent_ParameterValueChange) {
            if (knownValue != nullptr) {
                // The any-parameter id has no single value to read, so without a known value the
                // entry keeps 0. A failed read also gives 0, and the notification is still sent.
                p.value = *knownValue;
            } else if (m.param.mParameterID != kAUParameterListener_AnyParameter) {
                auto found = values.find(m.param.mParameterID);
                if (found == values.end()) {
                    AudioUnitParameterValue v = 0;
                    if (AudioUnitGetParameter(m.param.mAudioUnit, m.param.mParameterID,
                                              m.param.mScope, m.param.mElement, &v) != noErr) {
                        v = 0;
                    }
                    found = values.emplace(m.param.mParameterID, v).first;
                }
                p.value = found->second;
            }
        }
        std::lock_guard lock(m.listener->mutex);
        // Checked again, since the listener may have been disposed after the first pass released
        // its lock.
        if (!m.listener->disposed) {
            enqueueLocked(*m.listener, p);
            m.listener->scheduleLocked();
        }
    }
}

void notifyPropertyEvent(AUListenerBase* sendingListener, void* sendingObject,
                         const AudioUnitProperty& prop);

// The refcon is a cookie number, not a pointer, so a late call for a removed registration finds
// nothing in the map rather than freed memory.
void propertyTrampoline(void* inRefCon, AudioUnit inUnit, AudioUnitPropertyID inID,
                        AudioUnitScope inScope, AudioUnitElement inElement) {
    Cookie cookie;
    {
        auto& g = globals();
        std::lock_guard lock(g.mutex);
        auto it = g.cookies.find(reinterpret_cast<UInt64>(inRefCon));
        if (it == g.cookies.end()) {
            return; // removed while the unit was calling its listeners
        }
        // Copied out so that the global lock is released before the listener's lock is taken.
        cookie = it->second;
    }
    const AudioUnitProperty& reg = cookie.event.mArgument.mProperty;
    // The unit's property listener is installed by property id only, so changes in other scopes
    // and elements arrive here too and are filtered out.
    if (reg.mAudioUnit != inUnit || reg.mPropertyID != inID || reg.mScope != inScope ||
        reg.mElement != inElement) {
        return;
    }
    auto l = cookie.listener.lock();
    if (!l) {
        return;
    }
    Pending p;
    p.object = cookie.object;
    p.event = cookie.event;
    p.hostTime = hostTimeNow();
    std::lock_guard lock(l->mutex);
    if (!l->disposed) {
        enqueueLocked(*l, p);
        l->scheduleLocked();
    }
}

// Removes a property registration's unit listener and cookie.
void dropPropertyRegistration(const Registration& r) {
    // Parameter registrations carry cookie 0 and have nothing installed on a unit.
    if (r.cookie == 0) {
        return;
    }
    {
        auto& g = globals();
        std::lock_guard lock(g.mutex);
        // Erased before the unit is told, so a callback already on its way becomes a no-op.
        g.cookies.erase(r.cookie);
    }
    const AudioUnitProperty& prop = r.event.mArgument.mProperty;
    // The unit may have been disposed before its listener; it is then left alone.
    if (kelvarine::au::isLiveInstance(prop.mAudioUnit)) {
        AudioUnitRemovePropertyListenerWithUserData(prop.mAudioUnit, prop.mPropertyID,
                                                    propertyTrampoline,
                                                    reinterpret_cast<void*>(r.cookie));
    }
}

OSStatus createListener(AUParameterListenerRef* outListener, Float32 granularity, Float32 interval,
                        kelvarine::dispatch::dispatch_queue_t queue,
                        AUParameterListenerBlock parameterBlock, AUEventListenerBlock eventBlock) {
    if (outListener == nullptr || queue == nullptr || (!parameterBlock && !eventBlock)) {
        return kAudio_ParamError;
    }
    auto state = std::make_shared<ListenerState>();
    state->queue = queue;
    state->granularity = secondsToDuration(granularity);
    state->interval = secondsToDuration(interval);
    state->parameterBlock = std::move(parameterBlock);
    state->eventBlock = std::move(eventBlock);
    auto handle = std::make_unique<AUListenerBase>();
    handle->state = state;
    {
        auto& g = globals();
        std::lock_guard lock(g.mutex);
        // Published only when fully set up, because notifying threads can find the state from here
        // on.
        g.listeners.push_back(state);
    }
    *outListener = handle.release();
    return noErr;
}

bool excluded(const ListenerState& l, void* regObject, AUListenerBase* sendingListener,
              void* sendingObject) {
    // With a sending listener, only that listener's registrations can be left out: those with the
    // sending object, or all of them when the object is null.
    if (sendingListener != nullptr) {
        return sendingListener->state.get() == &l &&
               (sendingObject == nullptr || regObject == sendingObject);
    }
    // Without a sending listener, the object alone decides, and its registrations are left out on
    // every listener. If both are null, nobody is left out.
    return sendingObject != nullptr && regObject == sendingObject;
}

void notifyPropertyEvent(AUListenerBase* sendingListener, void* sendingObject,
                         const AudioUnitProperty& prop) {
    const UInt64 now = hostTimeNow();
    for (const auto& l : snapshotListeners()) {
        std::lock_guard lock(l->mutex);
        if (l->disposed) {
            continue;
        }
        for (const auto& r : l->registrations) {
            if (r.event.mEventType != kAudioUnitEvent_PropertyChange ||
                !sameProperty(r.event.mArgument.mProperty, prop) ||
                excluded(*l, r.object, sendingListener, sendingObject)) {
                continue;
            }
            Pending p;
            p.object = r.object;
            p.event = r.event;
            p.hostTime = now;
            enqueueLocked(*l, p);
        }
        // Called once after all registrations were checked; it does nothing when the queue is
        // empty.
        l->scheduleLocked();
    }
}

ListenerState* stateOf(AUParameterListenerRef listener) {
    return listener == nullptr ? nullptr : listener->state.get();
}

} // namespace

OSStatus AUListenerCreateWithDispatchQueue(AUParameterListenerRef* outListener,
                                           Float32 inNotificationInterval,
                                           kelvarine::dispatch::dispatch_queue_t inDispatchQueue,
                                           AUParameterListenerBlock inBlock) {
    return createListener(outListener, 0, inNotificationInterval, inDispatchQueue,
                          std::move(inBlock), nullptr);
}

OSStatus AUEventListenerCreateWithDispatchQueue(
    AUEventListenerRef* outListener, Float32 inGranularity, Float32 inNotificationInterval,
    kelvarine::dispatch::dispatch_queue_t inDispatchQueue, AUEventListenerBlock inBlock) {
    if (!inBlock) {
        return kAudio_ParamError;
    }
    return createListener(outListener, inGranularity, inNotificationInterval, inDispatchQueue,
                          nullptr, std::move(inBlock));
}

extern "C" {

OSStatus AUListenerDispose(AUParameterListenerRef inListener) {
    if (inListener == nullptr) {
        return kAudio_ParamError;
    }
    std::unique_ptr<AUListenerBase> handle(inListener);
    const auto state = handle->state;
    std::vector<Registration> registrations;
    {
        std::lock_guard lock(state->mutex);
        // Set under the lock, so a notifying thread either queued before this, and its entries are
        // cleared next, or sees the flag and queues nothing.
        state->disposed = true;
        state->pending.clear();
        registrations.swap(state->registrations);
    }
    {
        auto& g = globals();
        std::lock_guard lock(g.mutex);
        std::erase(g.listeners, state);
    }
    // Done from a private copy after both locks are released, because removing a property listener
    // calls into the unit.
    for (const auto& r : registrations) {
        dropPropertyRegistration(r);
    }
    return noErr;
}

// Adding the same object and event again succeeds and changes nothing, so one removal undoes any
// number of equal adds.
OSStatus AUEventListenerAddEventType(AUEventListenerRef inListener, void* inObject,
                                     const AudioUnitEvent* inEvent) {
    ListenerState* l = stateOf(inListener);
    if (l == nullptr || inEvent == nullptr ||
        inEvent->mEventType > kAudioUnitEvent_PropertyChange) {
        return kAudio_ParamError;
    }
    {
        std::lock_guard lock(l->mutex);
        for (const auto& r : l->registrations) {
            if (sameRegistration(r, inObject, *inEvent)) {
                return noErr;
            }
        }
    }
    Registration reg;
    reg.object = inObject;
    reg.event = *inEvent;
    if (inEvent->mEventType == kAudioUnitEvent_PropertyChange) {
        auto& g = globals();
        {
            std::lock_guard lock(g.mutex);
            // The cookie is in the map before the unit learns of it, so a callback arriving during
            // the installation already finds its registration.
            reg.cookie = g.nextCookie++;
            g.cookies[reg.cookie] = Cookie{l->weak_from_this(), inObject, *inEvent};
        }
        const AudioUnitProperty& prop = inEvent->mArgument.mProperty;
        const OSStatus status =
            AudioUnitAddPropertyListener(prop.mAudioUnit, prop.mPropertyID, propertyTrampoline,
                                         reinterpret_cast<void*>(reg.cookie));
        // On failure the cookie is taken back and nothing is registered, so the listener is as it
        // was before the call.
        if (status != noErr) {
            std::lock_guard lock(g.mutex);
            g.cookies.erase(reg.cookie);
            return status;
        }
    }
    std::lock_guard lock(l->mutex);
    l->registrations.push_back(reg);
    return noErr;
}

// Succeeds also when nothing matches. Notifications already queued for the registration are not
// withdrawn and still reach the block.
OSStatus AUEventListenerRemoveEventType(AUEventListenerRef inListener, void* inObject,
                                        const AudioUnitEvent* inEvent) {
    ListenerState* l = stateOf(inListener);
    if (l == nullptr || inEvent == nullptr) {
        return kAudio_ParamError;
    }
    std::vector<Registration> removed;
    {
        std::lock_guard lock(l->mutex);
        // Moves the matching registrations to the end while the others keep their order; the
        // matches are copied out before the erase so that their unit listeners can be dropped
        // without the lock.
        auto keep = std::stable_partition(
            l->registrations.begin(), l->registrations.end(),
            [&](const Registration& r) { return !sameRegistration(r, inObject, *inEvent); });
        removed.assign(keep, l->registrations.end());
        l->registrations.erase(keep, l->registrations.end());
    }
    for (const auto& r : removed) {
        dropPropertyRegistration(r);
    }
    return noErr;
}

OSStatus AUListenerAddParameter(AUParameterListenerRef inListener, void* inObject,
                                const AudioUnitParameter* inParameter) {
    if (inParameter == nullptr) {
        return kAudio_ParamError;
    }
    AudioUnitEvent e{};
    e.mEventType = kAudioUnitEvent_ParameterValueChange;
    e.mArgument.mParameter = *inParameter;
    return AUEventListenerAddEventType(inListener, inObject, &e);
}

OSStatus AUListenerRemoveParameter(AUParameterListenerRef inListener, void* inObject,
                                   const AudioUnitParameter* inParameter) {
    if (inParameter == nullptr) {
        return kAudio_ParamError;
    }
    AudioUnitEvent e{};
    e.mEventType = kAudioUnitEvent_ParameterValueChange;
    e.mArgument.mParameter = *inParameter;
    return AUEventListenerRemoveEventType(inListener, inObject, &e);
}

OSStatus AUParameterSet(AUParameterListenerRef inSendingListener, void* inSendingObject,
                        const AudioUnitParameter* inParameter, AudioUnitParameterValue inValue,
                        UInt32 inBufferOffsetInFrames) {
    if (inParameter == nullptr) {
        return kAudio_ParamError;
    }
    const OSStatus status = AudioUnitSetParameter(
        inParameter->mAudioUnit, inParameter->mParameterID, inParameter->mScope,
        inParameter->mElement, inValue, inBufferOffsetInFrames);
    // The value just set is passed along, so listeners get it as given and the unit is not read
    // back.
    if (status == noErr) {
        notifyParameterEvent(inSendingListener, inSendingObject,
                             kAudioUnitEvent_ParameterValueChange, *inParameter, &inValue);
    }
    return status;
}

OSStatus AUParameterListenerNotify(AUParameterListenerRef inSendingListener, void* inSendingObject,
                                   const AudioUnitParameter* inParameter) {
    if (inParameter == nullptr) {
        return kAudio_ParamError;
    }
    notifyParameterEvent(inSendingListener, inSendingObject, kAudioUnitEvent_ParameterValueChange,
                         *inParameter, nullptr);
    return noErr;
}

OSStatus AUEventListenerNotify(AUEventListenerRef inSendingListener, void* inSendingObject,
                               const AudioUnitEvent* inEvent) {
    if (inEvent == nullptr || inEvent->mEventType > kAudioUnitEvent_PropertyChange) {
        return kAudio_ParamError;
    }
    if (inEvent->mEventType == kAudioUnitEvent_PropertyChange) {
        notifyPropertyEvent(inSendingListener, inSendingObject, inEvent->mArgument.mProperty);
    } else {
        // The null value makes a value change read the unit; gestures ignore it.
        notifyParameterEvent(inSendingListener, inSendingObject, inEvent->mEventType,
                             inEvent->mArgument.mParameter, nullptr);
    }
    return noErr;
}

} // extern "C"
