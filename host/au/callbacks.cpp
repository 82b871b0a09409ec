// What the hosted Audio Unit calls back into: the host callbacks that answer from the block's
// transport context, the property listener and the parameter event listener, both forwarded
// to the plug-in side as events.
#include "core/records/catalogue.h"
#include "core/shm_layout.h"
#include "host/au/properties.h"
#include "host/au/session.h"
#include "platform/dispatch/main_queue.h"

#include <algorithm>

namespace kelvarine {
namespace {

// Stands in for any tempo that is not above zero, NaN included, so a unit that divides by the
// tempo is not handed 0.
constexpr double kDefaultTempo = 120.0;
// Used for the numerator and the denominator alike, each on its own: a numerator of 3 with a
// denominator of 0 is answered as 3/4.
constexpr int32_t kDefaultTimeSig = 4;
constexpr OSStatus kNoContext = -1;

// The block's header when its transport context may be read; null otherwise (the callers
// answer -1 then).
const BridgeShmHeader* contextHeader(void* userData) {
    auto* state = static_cast<AuSession*>(userData);
    const BridgeShmHeader* h = state != nullptr ? state->header() : nullptr;
    // While hasContext is 0 the context fields are not read at all, so each callback must go
    // through this check before it touches h->context.
    if (h == nullptr || loadOnce(h->hasContext) == 0) {
        return nullptr;
    }
    return h;
}

// The callbacks' user data is the session (which always has its region).
bool stateHasRegion(void* userData) {
    return userData != nullptr;
}

// A unit may pass null for an output it does not want, so the callbacks write their results
// through here rather than dereference the pointers themselves.
template <class T> void put(T* out, T value) {
    if (out != nullptr) {
        *out = value;
    }
}

// The comparison brings the result down to exactly 0 or 1. Boolean is one byte wide, so converting
// the masked value directly would lose a flag above the low eight bits: 0x100 would become 0.
Boolean bit(uint32_t state, uint32_t mask) {
    return (state & mask) != 0 ? 1 : 0;
}

} // namespace

// Answers from the context alone and asks the plug-in side nothing. A null session gives
// kAudioUnitErr_InvalidPropertyValue, while a session without a readable context gives -1; in both
// cases the outputs are left untouched.
OSStatus AuSession::hostGetBeatAndTempo(void* inHostUserData, Float64* outCurrentBeat,
                                        Float64* outCurrentTempo) {
    if (!stateHasRegion(inHostUserData)) {
        return kAudioUnitErr_InvalidPropertyValue;
    }
    const BridgeShmHeader* h = contextHeader(inHostUserData);
    if (h == nullptr) {
        return kNoContext;
    }
    // Read once into a local, so that the value tested below is the same one that is handed out
    // even if the shared block changes in between.
    const double tempo = loadOnce(h->context.tempo);
    put(outCurrentBeat, loadOnce(h->context.projectTimeMusic));
    // Only the tempo has a fallback: 0 or -1 is answered as 120, 93.5 as itself. The beat position
    // goes out as it stands, since zero and negative positions are legitimate.
    put(outCurrentTempo, tempo > 0 ? tempo : kDefaultTempo);
    return noErr;
}

// Follows the same pattern as the beat callback: check the context, load each field once, then
// replace values that cannot be used. A null session is also answered with -1 here, because
// contextHeader covers that case.
OSStatus AuSession::hostGetMusicalTimeLocation(void* inHostUserData,
                                               UInt32* outDeltaSampleOffsetToNextBeat,
                                               Float32* outTimeSigNumerator,
                                               UInt32* outTimeSigDenominator,
                                               Float64* outCurrentMeasureDownBeat) {
    const BridgeShmHeader* h = contextHeader(inHostUserData);
    if (h == nullptr) {
        return kNoContext;
    }
    const int32_t toNext = loadOnce(h->context.samplesToNextClock);
    const int32_t numerator = loadOnce(h->context.timeSigNumerator);
    const int32_t denominator = loadOnce(h->context.timeSigDenominator);
    // The output is unsigned, so a negative count has to become 0 before the conversion; -5 would
    // otherwise turn into 4294967291.
    put(outDeltaSampleOffsetToNextBeat, UInt32(toNext > 0 ? toNext : 0));
    put(outTimeSigNumerator, Float32(numerator > 0 ? numerator : kDefaultTimeSig));
    put(outTimeSigDenominator, UInt32(denominator > 0 ? denominator : kDefaultTimeSig));
    put(outCurrentMeasureDownBeat, loadOnce(h->context.barPositionMusic));
    return noErr;
}

// All three flags come from a single load of the state word, so they agree with one another. The
// positions are separate loads.
OSStatus AuSession::hostGetTransportState(void* inHostUserData, Boolean* outIsPlaying,
                                          Boolean* outTransportStateChanged,
                                          Float64* outCurrentSampleInTimeLine,
                                          Boolean* outIsCycling, Float64* outCycleStartBeat,
                                          Float64* outCycleEndBeat) {
    const BridgeShmHeader* h = contextHeader(inHostUserData);
    if (h == nullptr) {
        return kNoContext;
    }
    const uint32_t state = loadOnce(h->context.state);
    put(outIsPlaying, bit(state, kTransportPlaying));
    put(outTransportStateChanged, bit(state, kTransportChanged));
    put(outCurrentSampleInTimeLine, Float64(loadOnce(h->context.projectTimeSamples)));
    put(outIsCycling, bit(state, kTransportCycleActive));
    put(outCycleStartBeat, loadOnce(h->context.cycleStartMusic));
    put(outCycleEndBeat, loadOnce(h->context.cycleEndMusic));
    return noErr;
}

// Differs from hostGetTransportState only by the recording flag. That flag is written here and
// everything else is left to the older callback, so a change to the shared outputs belongs there.
OSStatus AuSession::hostGetTransportState2(void* inHostUserData, Boolean* outIsPlaying,
                                           Boolean* outIsRecording,
                                           Boolean* outTransportStateChanged,
                                           Float64* outCurrentSampleInTimeLine,
                                           Boolean* outIsCycling, Float64* outCycleStartBeat,
                                           Float64* outCycleEndBeat) {
    const BridgeShmHeader* h = contextHeader(inHostUserData);
    if (h == nullptr) {
        return kNoContext;
    }
    const uint32_t state = loadOnce(h->context.state);
    put(outIsRecording, bit(state, kTransportRecording));
    return hostGetTransportState(inHostUserData, outIsPlaying, outTransportStateChanged,
                                 outCurrentSampleInTimeLine, outIsCycling, outCycleStartBeat,
                                 outCycleEndBeat);
}

// refCon must be the session that was registered with the listener. The id, scope and element are
// passed on unchanged, without the new property value.
void AuSession::propListenerCb(void* refCon, AudioUnit, AudioUnitPropertyID id,
                               AudioUnitScope scope, AudioUnitElement element) {
    auto* state = static_cast<AuSession*>(refCon);
    if (state == nullptr) {
        return;
    }
    // A change the unit makes while it loads what the plug-in side sent (its present preset,
    // its parameter list) is flagged as that load's.
    state->sendEvent(AuPropertyChangedEvent{id, scope, element,
                                            state->unitLoading.load() ? kAuEventEchoesLoad : 0});
}

// Tells whether a host time falls within one of the remembered load spans. Both ends count: for a
// span from 100 to 200, the times 100 and 200 match and 201 does not.
bool AuSession::duringLoad(UInt64 hostTime) const {
    // Clamped so that a count beyond kLoadSpansKept still reads no more than that many slots. The
    // order of the spans does not matter, because every kept one is tested.
    const size_t kept = std::min(loadSpanCount, kLoadSpansKept);
    for (size_t i = 0; i < kept; ++i) {
        if (hostTime >= loadSpans[i].start && hostTime <= loadSpans[i].end) {
            return true;
        }
    }
    return false;
}

// Runs from the listener block set up in refreshEventListenerParams. Gestures become begin and end
// edits and value changes become performed edits, each carrying just the parameter id, since the
// subscriptions cover global scope, element 0 alone.
void AuSession::onListenerEvent(const AudioUnitEvent* event, UInt64 hostTime,
                                AudioUnitParameterValue value) {
    if (event == nullptr) {
        return;
    }
    // mArgument is a union, so this id means something only for the three parameter event types;
    // the default branch must not use it.
    const uint32_t id = event->mArgument.mParameter.mParameterID;
    switch (event->mEventType) {
    case kAudioUnitEvent_ParameterValueChange:
        // A value notified while the unit loaded what the plug-in side sent is the load's own
        // (the listener delivers it later than the load's answer): flagged so, the plug-in
        // side does not take it for a change made after the load. A later change of the same
        // parameter replaces it with its own time.
        sendEvent(AuPerformEditEvent{id, value, duringLoad(hostTime) ? kAuEventEchoesLoad : 0});
        break;
    case kAudioUnitEvent_BeginParameterChangeGesture:
        sendEvent(BeginEditEvent{id});
        break;
    case kAudioUnitEvent_EndParameterChangeGesture:
        sendEvent(EndEditEvent{id});
        break;
    default:
        break; // property changes and other types send nothing
    }
}

// Gives the first input elements one shared callback with this session as its user data. The
// session must therefore outlive the unit's use of the callback.
void AuSession::installInputCallbacks(UInt32 count) {
    const AURenderCallbackStruct callback{&AuSession::inputRenderCb, this};
    // Two bounds apply: a unit reporting more inputs than kMaxHostedElements gets callbacks for
    // the first kMaxHostedElements only, and a count of 0 installs none.
    for (UInt32 i = 0; i < count && i < kMaxHostedElements; ++i) {
        setAuProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, i,
                      callback);
    }
}

// Rebuilds the listener from the unit's present parameter list, so it has to run again after that
// list changes. Subscriptions are made per parameter id, and a parameter added later sends nothing
// until then.
void AuSession::refreshEventListenerParams() {
    // The old listener goes first and the member is cleared, so a failed creation below leaves
    // null behind and not a disposed reference that the next refresh would dispose again.
    if (eventListener != nullptr) {
        AUListenerDispose(eventListener);
        eventListener = nullptr;
    }
    constexpr Float32 kGranularity = 0.01f;
    constexpr Float32 kInterval = 0.01f;
    // The block holds its own share of the flag, because a block already queued may run after the
    // session has gone. It can then still read the flag, and it must do so before using this.
    std::shared_ptr<std::atomic<bool>> live = alive;
    AUEventListenerRef listener = nullptr;
    const OSStatus status = AUEventListenerCreateWithDispatchQueue(
        &listener, kGranularity, kInterval, dispatch::dispatch_get_main_queue(),
        [this, live](void*, const AudioUnitEvent* event, UInt64 hostTime,
                     AudioUnitParameterValue value) {
            if (live->load()) {
                onListenerEvent(event, hostTime, value);
            }
        });
    if (status != noErr || listener == nullptr) {
        return;
    }
    // Stored before the parameters are read: if that read fails, the listener exists without
    // subscriptions, and parameter sets can still name it as their sender.
    eventListener = listener;
    std::vector<AudioUnitParameterID> ids;
    if (!readAuParameterList(unit, ids)) {
        return;
    }
    for (AudioUnitParameterID id : ids) {
        // Three subscriptions are made for each parameter, so a unit with 10 parameters gets 30.
        // Without the two gesture types the plug-in side would see values change but not where an
        // edit begins or ends.
        for (AudioUnitEventType type :
             {kAudioUnitEvent_ParameterValueChange, kAudioUnitEvent_BeginParameterChangeGesture,
              kAudioUnitEvent_EndParameterChangeGesture}) {
            AudioUnitEvent event{};
            event.mEventType = type;
            event.mArgument.mParameter = {unit, id, kAudioUnitScope_Global, 0};
            AUEventListenerAddEventType(listener, nullptr, &event);
        }
    }
}

} // namespace kelvarine
