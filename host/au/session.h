// AuSession: the Audio Unit hosting session on the shared session base: the one hosted unit,
// the listeners and host callbacks given to it, the editor's Cocoa view, and the audio path's
// fixed buffer.
#pragma once

#include "core/audio_sync_channel.h"
#include "core/control_channel.h"
#include "core/records/catalogue.h"
#include "core/shm_region.h"
#include "host/common/host_session.h"
#include "host/common/request_table.h"
#include "platform/appkit/ns_view.h"
#include "platform/audiounit/audio_toolbox.h"
#include "platform/corefoundation/cf_bundle.h"
#include "platform/objc/objc.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvarine {

// The most elements per scope the host works with: element counts from the unit (and from
// REQ_AU_SET_ELEMENT_COUNT) are cut to this before anything loops over them.
inline constexpr UInt32 kMaxHostedElements = 256;
// The most parameters the host reads from a unit's parameter list.
inline constexpr UInt32 kMaxHostedParameters = 1u << 18;

// Every field is value-initialised (nothing is memset: the session holds objects).
struct AuSession final : HostSession<AuSession> {
    // A request that reaches the main queue once the session is stopping is dropped.
    static constexpr LateRequests kLateRequests = LateRequests::Dropped;

    using HostSession::HostSession;
    // Stops the audio thread if it still runs, then releases whatever the shutdown did not:
    // the event listener, the unit (after uninitialising it) and the bundle.
    ~AuSession();

    // ---- Callbacks given to the unit (refCon / user data = the session) ----

    // Render callback of every input element: copies the element's input slots from the
    // region (audio thread, inside AudioUnitRender).
    static OSStatus inputRenderCb(void* refCon, AudioUnitRenderActionFlags* ioActionFlags,
                                  const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber,
                                  UInt32 inNumberFrames, AudioBufferList* ioData);
    // Host callbacks: answer from the block's transport context; -1 without one.
    static OSStatus hostGetBeatAndTempo(void* inHostUserData, Float64* outCurrentBeat,
                                        Float64* outCurrentTempo);
    static OSStatus hostGetMusicalTimeLocation(void* inHostUserData,
                                               UInt32* outDeltaSampleOffsetToNextBeat,
                                               Float32* outTimeSigNumerator,
                                               UInt32* outTimeSigDenominator,
                                               Float64* outCurrentMeasureDownBeat);
    static OSStatus hostGetTransportState(void* inHostUserData, Boolean* outIsPlaying,
                                          Boolean* outTransportStateChanged,
                                          Float64* outCurrentSampleInTimeLine,
                                          Boolean* outIsCycling, Float64* outCycleStartBeat,
                                          Float64* outCycleEndBeat);
    static OSStatus hostGetTransportState2(void* inHostUserData, Boolean* outIsPlaying,
                                           Boolean* outIsRecording,
                                           Boolean* outTransportStateChanged,
                                           Float64* outCurrentSampleInTimeLine,
                                           Boolean* outIsCycling, Float64* outCycleStartBeat,
                                           Float64* outCycleEndBeat);
    // Property listener (latency, tail, present preset, parameter list): sends
    // EVT_PROPERTY_CHANGED from the calling thread, flagged as a load's echo while the unit
    // loads what the plug-in side sent.
    static void propListenerCb(void* refCon, AudioUnit unit, AudioUnitPropertyID id,
                               AudioUnitScope scope, AudioUnitElement element);
    // The parameter event listener's block (main queue): edits as EVT_*_EDIT events, a value
    // the unit notified while it loaded what the plug-in side sent flagged as that load's
    // echo (AuPerformEditEvent).
    void onListenerEvent(const AudioUnitEvent* event, UInt64 hostTime,
                         AudioUnitParameterValue value);

    // ---- Set-up ----

    // Right after the unit is opened, before anything else reads or sets it: the DAW's rate
    // and largest slice as the launch gave them (launch_setup.h) become the rate of every
    // element's stream format (its channels as they are) and the unit's MaximumFramesPerSlice,
    // so that the unit works at the DAW's numbers from its creation on. What the launch did not
    // give stays the unit's own; a unit that refuses a value keeps its own.
    void applyLaunchSetup();
    // Installs the input render callback on input elements 0 ... count - 1 (count already
    // cut to kMaxHostedElements).
    void installInputCallbacks(UInt32 count);
    // Disposes of any earlier event listener, makes a new one on the main queue and
    // registers every parameter of the global list for value changes and gestures.
    void refreshEventListenerParams();

    // ---- Threads ----

    // One 'P' block; stateMutex is held by the caller.
    void processBlock();
    // Answers one control request through the table of AuHostRequests (main thread); -1
    // without a unit for every request but REQ_SHUTDOWN, REQ_VIEW_DESTROY, REQ_VIEW_SYNC_RECT,
    // REQ_PING and REQ_AU_SET_STREAM_FORMAT. Exactly one response per request.
    void handleRequest(uint32_t msgId, uint32_t callId, const std::vector<uint8_t>& payload);
    // The handlers of AuHostRequests (main thread): REQ_INIT and REQ_PING in requests.cpp,
    // set-up in setup.cpp, parameters in parameters.cpp, class info and presets in state.cpp,
    // the editor in editor.cpp. REQ_SHUTDOWN goes to
    // shutdownSequence() once answered.
    AnswerTo<AuInitRequest> handle(const Received<AuInitRequest>& in);
    AnswerTo<AuGetParamListRequest> handle(const Received<AuGetParamListRequest>& in);
    AnswerTo<SetParamRequest> handle(const Received<SetParamRequest>& in);
    AnswerTo<GetParamRequest> handle(const Received<GetParamRequest>& in);
    AnswerTo<GetParamValuesRequest> handle(const Received<GetParamValuesRequest>& in);
    AnswerTo<ParamToStringRequest> handle(const Received<ParamToStringRequest>& in);
    AnswerTo<StringToParamRequest> handle(const Received<StringToParamRequest>& in);
    AnswerTo<PingRequest> handle(const Received<PingRequest>& in);
    AnswerTo<AuInitializeRequest> handle(const Received<AuInitializeRequest>& in);
    AnswerTo<AuUninitializeRequest> handle(const Received<AuUninitializeRequest>& in);
    AnswerTo<AuResetRequest> handle(const Received<AuResetRequest>& in);
    AnswerTo<AuSetStreamFormatRequest> handle(const Received<AuSetStreamFormatRequest>& in);
    AnswerTo<AuGetClassInfoRequest> handle(const Received<AuGetClassInfoRequest>& in);
    AnswerTo<AuSetClassInfoRequest> handle(const Received<AuSetClassInfoRequest>& in);
    AnswerTo<AuGetValueStringsRequest> handle(const Received<AuGetValueStringsRequest>& in);
    AnswerTo<AuGetFactoryPresetsRequest> handle(const Received<AuGetFactoryPresetsRequest>& in);
    AnswerTo<AuSetPresentPresetRequest> handle(const Received<AuSetPresentPresetRequest>& in);
    AnswerTo<AuSetBypassRequest> handle(const Received<AuSetBypassRequest>& in);
    AnswerTo<AuSetElementCountRequest> handle(const Received<AuSetElementCountRequest>& in);
    AnswerTo<ViewCreateRequest> handle(const Received<ViewCreateRequest>& in);
    AnswerTo<ViewAttachRequest> handle(const Received<ViewAttachRequest>& in);
    AnswerTo<ViewDestroyRequest> handle(const Received<ViewDestroyRequest>& in);
    AnswerTo<ViewSyncRectRequest> handle(const Received<ViewSyncRectRequest>& in);
    // REQ_AU_SET_CLASS_INFO and REQ_AU_SET_PRESENT_PRESET: the unit's property set, its host
    // times kept as a load's span (state.cpp).
    template <class T> OSStatus loadIntoUnit(AudioUnitPropertyID id, const T& value);
    // Whether a notification of that host time came while the unit loaded (callbacks.cpp).
    bool duringLoad(UInt64 hostTime) const;
    // The parameter list of REQ_INIT and REQ_GET_PARAM_LIST.
    AuParamList parameterList() const;
    // The event listener, the unit (uninitialised first) and the bundle: the shutdown's last
    // step before the main loop stops, and the destructor's; safe to repeat.
    void releasePlugin();

    // ---- Editor (REQ_VIEW_CREATE, REQ_VIEW_ATTACH, REQ_VIEW_DESTROY) ----

    // The view's size {width, height, not resizable}, or none (the messages of a missing
    // factory or view go to standard error).
    std::optional<ViewSizeReply> createCocoaView();
    std::optional<ViewSizeReply> attachCocoaView();
    // The view, its observer and the window (REQ_VIEW_DESTROY and the shutdown).
    void closeEditor();

    // The region's header, null while it is not mapped.
    BridgeShmHeader* header() const { return region.header(); }

    // ---- Fields ----

    CFBundleRef bundle = nullptr; // owned until the shutdown sequence
    AudioComponent component = nullptr;
    AudioUnit unit = nullptr; // owned until the shutdown sequence
    AUEventListenerRef eventListener = nullptr;
    objc::Ref<cocoa::NSView> cocoaView; // made by REQ_VIEW_CREATE
    objc::StrongId frameObserver;       // the view's frame-change observer token
    // stateMutex is held by REQ_AU_INITIALIZE, REQ_AU_UNINITIALIZE, REQ_AU_RESET,
    // REQ_AU_SET_STREAM_FORMAT and REQ_AU_SET_ELEMENT_COUNT.
    std::atomic<bool> initialized{false};
    UInt32 inputElementCount = 0; // as last read or set, at most kMaxHostedElements
    UInt32 outputElementCount = 0;
    double sampleRate = 44100.0; // the last positive rate of REQ_AU_INITIALIZE or
                                 // REQ_AU_SET_STREAM_FORMAT (stateMutex)
    uint64_t sampleCounter = 0;  // sample time of blocks without transport (audio thread)
    // The host times of the last loads into the unit (main thread): the listener delivers a
    // load's notifications later, possibly after further loads.
    struct LoadSpan {
        UInt64 start = 0;
        UInt64 end = 0;
    };
    static constexpr size_t kLoadSpansKept = 16;
    std::array<LoadSpan, kLoadSpansKept> loadSpans{};
    size_t loadSpanCount = 0; // loads so far; the next span goes to index count % kept
    // Set while the unit loads (property listeners may run on any thread).
    std::atomic<bool> unitLoading{false};
    // Output channels beyond the region's slots render into this (discarded).
    alignas(64) std::array<uint8_t, kShmSlotBytes> scratchOutput{};
};

} // namespace kelvarine
