// Parameter and event listeners: registrations for parameter changes, edit gestures and
// property changes of Audio Units, notifications (AUParameterSet, AUParameterListenerNotify,
// AUEventListenerNotify) and their delivery as blocks on a dispatch queue.
//
// Delivery: a notification is queued on every listener that registered for it, except the
// sending listener (for its registrations with the sending object; all of them when the
// sending object is null). A listener's queued notifications run on its queue no sooner than
// `granularity` after the first of them and no sooner than `interval` after its previous
// delivery; a value change of a parameter whose previous queued notification is also a value
// change replaces it (the listener sees the latest value). Gestures and property changes are
// never merged and keep their order.
#pragma once

#include "platform/audiounit/audio_unit.h"
#include "platform/dispatch/main_queue.h"

#include <cstddef>
#include <functional>

struct AudioUnitParameter {
    AudioUnit mAudioUnit;
    AudioUnitParameterID mParameterID;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
};

struct AudioUnitProperty {
    AudioUnit mAudioUnit;
    AudioUnitPropertyID mPropertyID;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
};

typedef UInt32 AudioUnitEventType;
enum : AudioUnitEventType {
    kAudioUnitEvent_ParameterValueChange = 0,
    kAudioUnitEvent_BeginParameterChangeGesture = 1,
    kAudioUnitEvent_EndParameterChangeGesture = 2,
    kAudioUnitEvent_PropertyChange = 3,
};

struct AudioUnitEvent {
    AudioUnitEventType mEventType;
    union {
        AudioUnitParameter mParameter;
        AudioUnitProperty mProperty;
    } mArgument;
};

// A parameter id that stands for every parameter of the unit (registration or notification).
enum : AudioUnitParameterID { kAUParameterListener_AnyParameter = 0xFFFFFFFF };

typedef struct AUListenerBase* AUParameterListenerRef;
typedef AUParameterListenerRef AUEventListenerRef;

// The listener blocks: the registration's object, the parameter or event, and the value
// (the parameter's value; 0 for gestures and property changes). An event listener also gets
// the host time (mach_absolute_time) of the notification, of the latest one when value
// changes were merged.
typedef std::function<void(void* inObject, const AudioUnitParameter* inParameter,
                           AudioUnitParameterValue inValue)>
    AUParameterListenerBlock;
typedef std::function<void(void* inObject, const AudioUnitEvent* inEvent, UInt64 inEventHostTime,
                           AudioUnitParameterValue inParameterValue)>
    AUEventListenerBlock;

// Listeners delivering on `inDispatchQueue` (-50 for a null queue, block or out pointer).
OSStatus AUListenerCreateWithDispatchQueue(AUParameterListenerRef* outListener,
                                           Float32 inNotificationInterval,
                                           kelvarine::dispatch::dispatch_queue_t inDispatchQueue,
                                           AUParameterListenerBlock inBlock);
OSStatus AUEventListenerCreateWithDispatchQueue(
    AUEventListenerRef* outListener, Float32 inGranularity, Float32 inNotificationInterval,
    kelvarine::dispatch::dispatch_queue_t inDispatchQueue, AUEventListenerBlock inBlock);

extern "C" {

// Stops every delivery (also those already queued) and frees the listener.
OSStatus AUListenerDispose(AUParameterListenerRef inListener);
// Parameter value changes of one parameter (or every parameter with
// kAUParameterListener_AnyParameter).
OSStatus AUListenerAddParameter(AUParameterListenerRef inListener, void* inObject,
                                const AudioUnitParameter* inParameter);
OSStatus AUListenerRemoveParameter(AUParameterListenerRef inListener, void* inObject,
                                   const AudioUnitParameter* inParameter);
// Events of one type for one parameter or property. A property registration installs a
// property listener on the unit (and fails with its status).
OSStatus AUEventListenerAddEventType(AUEventListenerRef inListener, void* inObject,
                                     const AudioUnitEvent* inEvent);
OSStatus AUEventListenerRemoveEventType(AUEventListenerRef inListener, void* inObject,
                                        const AudioUnitEvent* inEvent);

// Sets the parameter on the unit (AudioUnitSetParameter) and, when that succeeds, notifies
// the listeners of the new value. Returns the set's status.
OSStatus AUParameterSet(AUParameterListenerRef inSendingListener, void* inSendingObject,
                        const AudioUnitParameter* inParameter, AudioUnitParameterValue inValue,
                        UInt32 inBufferOffsetInFrames);
// Tells the listeners that the parameter changed; the value is read from the unit
// (AudioUnitGetParameter) now, on the calling thread.
OSStatus AUParameterListenerNotify(AUParameterListenerRef inSendingListener, void* inSendingObject,
                                   const AudioUnitParameter* inParameter);
// Any event type; value changes read the value as AUParameterListenerNotify does.
OSStatus AUEventListenerNotify(AUEventListenerRef inSendingListener, void* inSendingObject,
                               const AudioUnitEvent* inEvent);

} // extern "C"

static_assert(sizeof(AudioUnitParameter) == 24);
static_assert(sizeof(AudioUnitProperty) == 24);
static_assert(sizeof(AudioUnitEvent) == 32);
static_assert(offsetof(AudioUnitEvent, mArgument) == 8);
